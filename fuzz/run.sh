#!/usr/bin/env bash
# Builds the fuzz targets with clang in their own build folder and runs each for a
# fixed number of inputs, starting from its seed corpus in fuzz/corpus/. Any crash,
# leak, sanitizer report or hang fails the run (the reproducer is left in the build
# folder's fuzz/ folder as crash-*, leak-* or timeout-*).
#   fuzz/run.sh                 30000 inputs per target
#   FUZZ_RUNS=1000000 fuzz/run.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${FUZZ_BUILD_DIR:-build-fuzz}
runs=${FUZZ_RUNS:-30000}
jobs=$(nproc)
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOSTRA_FUZZ=ON \
  -DVELOSTRA_BENCH=OFF >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_all
export QT_QPA_PLATFORM=offscreen
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1
for target in setting texts image; do
  # New inputs go to a scratch folder: the committed corpus stays as it is.
  scratch=$(mktemp -d)
  echo "fuzz_$target: $runs inputs"
  (cd "$build/fuzz" && "./fuzz_$target" -runs="$runs" -max_total_time=120 -timeout=20 -rss_limit_mb=4096 \
    -print_final_stats=1 "$scratch" "$OLDPWD/fuzz/corpus/$target")
  rm -rf "$scratch"
done
echo "fuzzing: no crash"
