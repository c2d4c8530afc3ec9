#!/bin/sh
# One command: builds a Release configuration, then moves a file (default 1 GiB) to and from
# a vsftpd on loopback with Ferrow's engine and with curl, in passive and in active mode (and a
# bare block loop in active mode), and prints the median times, user and system time, and
# Ferrow's rate over curl's in each of the four cells.
#
#   sh bench/run_transfer_bench.sh [size in MiB] [rounds]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FERROW_BENCH_BUILD:-$root/build/bench-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROW_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target ferrow_transfer_bench -j4
exec "$build/bench/ferrow_transfer_bench" "${1:-1024}" "${2:-5}"
