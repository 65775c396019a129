#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
#   ./test.sh              release build in build/
#   ./test.sh --sanitize   AddressSanitizer + UndefinedBehaviorSanitizer build in build-asan/
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

jobs=$(nproc)
if [ "${1:-}" = "--sanitize" ]; then
  build=${BUILD_DIR:-build-asan}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOSTRA_SANITIZE=ON -DVELOSTRA_BENCH=OFF
  # Out-of-memory paths are tested with allocations that cannot succeed: let them fail
  # as bad_alloc instead of stopping the program.
  # The leak checker's record of dynamic thread-local blocks (Debian 12's compiler
  # with its C library) can hold a bogus range, on which its scan crashes at exit
  # ("LeakSanitizer has encountered a fatal error"): it is not kept.
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:intercept_tls_get_addr=0
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=${BUILD_DIR:-build}
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" -j"$jobs"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure -j"$jobs"
