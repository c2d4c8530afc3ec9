#!/bin/sh
# One command: builds a Release configuration, then backs up and restores 2,000 files of 4 KiB
# in 20 folders through "/b" at CONNECTIONS 1, 2 and 4 beside lftp's mirror (--parallel=1 and
# =4), and one large file beside curl, on a vsftpd on loopback; prints the medians, user and
# system time, peak memory and the ratios.
#
#   sh bench/run_many_files_bench.sh [rounds] [files] [large MiB, 0 for none]
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=${FERROW_BENCH_BUILD:-$root/build/bench-release}
command -v lftp >/dev/null || { echo "lftp is not installed (tools/install-deps.sh)" >&2; exit 2; }
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERROW_BUILD_TESTS=ON >/dev/null
cmake --build "$build" --target ferrow_many_files_bench -j4
exec "$build/bench/ferrow_many_files_bench" "${1:-3}" "${2:-2000}" "${3:-1024}"
