#!/usr/bin/env bash
# Builds every fuzz target (fuzz/*_fuzz.cpp) with clang's libFuzzer under AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz, then runs each for SECONDS (default 60), starting from
# its corpus in fuzz/corpus/NAME. New inputs the fuzzer finds go to build-fuzz/corpus/NAME; copy the
# ones worth keeping into fuzz/corpus/NAME, where the test command replays them. A crash leaves its
# input in build-fuzz/ (crash-*, leak-*, timeout-*) and ends the script with an error.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
bash scripts/install-deps.sh --fuzz

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWOGENZORN_FUZZ=ON \
      -DWOGENZORN_THREADED_ONLY=ON -DWOGENZORN_BUILD_TESTS=OFF -DWOGENZORN_BUILD_BENCHMARKS=OFF >/dev/null

names=()
for source in fuzz/*_fuzz.cpp; do
  name="$(basename "$source" _fuzz.cpp)"
  names+=("$name")
done
cmake --build build-fuzz --parallel "$(nproc)" --target "${names[@]/#/wogenzorn-fuzz-}"

for name in "${names[@]}"; do
  mkdir -p "build-fuzz/corpus/$name"
  log="build-fuzz/fuzz-$name.log"
  echo "== $name: ${seconds} s"
  (cd build-fuzz && "./fuzz/wogenzorn-fuzz-$name" -max_total_time="$seconds" -print_final_stats=1 \
       "corpus/$name" "../fuzz/corpus/$name") >"$log" 2>&1 || { tail -40 "$log"; exit 1; }
  grep -E 'stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)' "$log" || true
  grep -E '^#[0-9]+.*(DONE|cov:)' "$log" | tail -1 || true
done
