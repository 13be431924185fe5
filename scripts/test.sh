#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test: the whole suite under AddressSanitizer
# and UndefinedBehaviorSanitizer, the threaded code (rules, network, server, whole games) once more
# under ThreadSanitizer, and a plain optimised build of the game and the benchmarks, all with warnings
# as errors; from that last build the two .deb packages, checked by lintian.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DWOGENZORN_WERROR=ON -DWOGENZORN_SANITIZE=address \
      -DWOGENZORN_BUILD_BENCHMARKS=OFF
cmake --build build-asan --parallel "$jobs"
ctest --test-dir build-asan --output-on-failure --parallel "$jobs"

# Under ThreadSanitizer only what runs on more than one thread: the SDL-free code, and the games
# between real applications and the real server (network worker and main thread together).
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWOGENZORN_WERROR=ON -DWOGENZORN_SANITIZE=thread \
      -DWOGENZORN_BUILD_BENCHMARKS=OFF
cmake --build build-tsan --parallel "$jobs" --target wogenzorn-threaded-tests wogenzorn-game-tests wogenzorn-fuzz-replays
ctest --test-dir build-tsan --output-on-failure --parallel "$jobs" -L 'threaded|game'

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DWOGENZORN_WERROR=ON -DWOGENZORN_BUILD_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX=/usr
cmake --build build --parallel "$jobs"

# The two .deb packages from the optimised build, and Debian's own check of them: no error allowed.
rm -f build/wogenzorn_*.deb build/wogenzorn-server_*.deb
(cd build && cpack -G DEB)
lintian --fail-on error build/wogenzorn_*.deb build/wogenzorn-server_*.deb
