#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test: the whole suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, the threaded code (rules, network, server) once more under
# ThreadSanitizer, and a plain optimised build of the game and the benchmarks, all with warnings
# as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWOGENZORN_WERROR=ON -DWOGENZORN_SANITIZE=address \
      -DWOGENZORN_BUILD_BENCHMARKS=OFF
cmake --build build-asan --parallel "$jobs"
ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWOGENZORN_WERROR=ON -DWOGENZORN_SANITIZE=thread \
      -DWOGENZORN_THREADED_ONLY=ON -DWOGENZORN_BUILD_BENCHMARKS=OFF
cmake --build build-tsan --parallel "$jobs"
ctest --test-dir build-tsan --output-on-failure --parallel "$jobs"

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DWOGENZORN_WERROR=ON -DWOGENZORN_BUILD_TESTS=OFF
cmake --build build --parallel "$jobs"
