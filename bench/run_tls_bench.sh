#!/bin/sh
# One command: builds a Release configuration, then moves a file (default 1 GiB) to and from
# a vsftpd on loopback that requires TLS, with Ferrow's engine and with `curl --ssl-reqd`, and
# prints the times, CPU times and ratios.
#
#   sh bench/run_tls_bench.sh [size in MiB] [runs]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FERROW_BENCH_BUILD:-$root/build/bench-tls-release}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROW_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target ferrow_tls_transfer_bench -j4
exec "$build/bench/ferrow_tls_transfer_bench" "${1:-1024}" "${2:-1}"
