#!/bin/sh
# Installs the dependencies, then builds and runs every test: the plain build, the
# AddressSanitizer/UndefinedBehaviorSanitizer build, and the fuzz targets for a bounded time.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
export QT_QPA_PLATFORM=offscreen
export FERROW_REQUIRE_SERVERS=1
jobs=$(nproc)

cmake --preset default >/dev/null
cmake --build build/default -j "$jobs"
ctest --test-dir build/default --output-on-failure -j "$jobs" --timeout 600

cmake --preset asan >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 900

if [ -x tools/fuzz.sh ]; then sh tools/fuzz.sh; fi
echo "All tests passed."
