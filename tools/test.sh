#!/bin/sh
# Installs the dependencies, then builds and runs every test: the plain build, the
# AddressSanitizer/UndefinedBehaviorSanitizer build, the threaded tests under ThreadSanitizer,
# and the fuzz targets for a bounded time.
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

# ThreadSanitizer (clang) over the tests where sessions run on several threads: the queue, the
# sockets, the reconnects. Only their targets are built. The resolver test is left out: TSan
# crashes in glibc's getaddrinfo_a helper thread. TSan writes to files (the UI tests capture
# stderr); any report fails the run.
cmake --preset tsan >/dev/null
cmake --build build/tsan -j "$jobs" --target ftp_tests batch_tests platform_tests
rm -rf build/tsan/reports && mkdir -p build/tsan/reports
TSAN_OPTIONS="log_path=$PWD/build/tsan/reports/tsan second_deadlock_stack=1" \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 900 \
  -R 'Parallel|TransferQueue|ReconnectedWorker|MainLostWhileQueueRuns|BatchConnections|Socket|Reconnect' \
  -E 'SocketResolve'
if [ -n "$(ls build/tsan/reports)" ]; then
  cat build/tsan/reports/*
  echo "ThreadSanitizer reported races." >&2
  exit 1
fi

if [ -x tools/fuzz.sh ]; then sh tools/fuzz.sh; fi
echo "All tests passed."
