#!/usr/bin/env bash
# Installs the dependencies, builds the game and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DWOGENZORN_BUILD_TESTS=OFF
cmake --build build --parallel "$(nproc)" --target wogenzorn
exec build/wogenzorn
