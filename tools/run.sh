#!/bin/sh
# Installs the dependencies, builds Ferrow, sets it up for this user and starts it.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build build/default --target ferrow ferrow-setup
build/default/ferrow-setup resources/Extension.ftp
exec build/default/ferrow "$@"
