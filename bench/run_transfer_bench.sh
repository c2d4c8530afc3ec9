#!/bin/sh
# One command: builds a Release configuration, then moves a file (default 1 GiB) to and from
# a vsftpd on loopback with Ferrow's engine, with curl and with a bare block loop, and prints
# MB/s of each and the ratios.
#
#   sh bench/run_transfer_bench.sh [size in MiB] [runs]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FERROW_BENCH_BUILD:-$root/build/bench-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROW_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target ferrow_transfer_bench -j2
exec "$build/bench/ferrow_transfer_bench" "${1:-1024}" "${2:-1}"
