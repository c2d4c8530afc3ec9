#!/bin/sh
# Installs the dependencies, builds Ferrow and starts it.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build build/default --target ferrow
exec build/default/ferrow "$@"
