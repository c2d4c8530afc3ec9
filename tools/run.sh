#!/bin/sh
# Installs the dependencies, builds Ferrow, sets it up for this user and starts it, with a
# local demo server (127.0.0.1 only) and a "Local demo" profile for it.
set -e
cd "$(dirname "$0")/.."
sh tools/install-deps.sh
cmake --preset default >/dev/null
cmake --build build/default --target ferrow ferrow-setup

# The demo server ends with this script (it watches our process), at the latest.
demo_root="${XDG_DATA_HOME:-$HOME/.local/share}/ferrow/demo"
port_file=$(mktemp)
/usr/bin/python3 tools/demo_server.py --root "$demo_root" --port "${FERROW_DEMO_PORT:-2121}" \
  --parent-pid $$ >"$port_file" &
demo=$!
port=""
i=0
while [ -z "$port" ] && [ $i -lt 100 ] && kill -0 $demo 2>/dev/null; do
  sleep 0.1
  port=$(sed -n 's/^port //p' "$port_file")
  i=$((i + 1))
done
rm -f "$port_file"
if [ -n "$port" ]; then
  build/default/ferrow-setup resources/Extension.ftp --demo "127.0.0.1:$port"
else
  echo "The demo server did not start; Ferrow starts without it." >&2
  build/default/ferrow-setup resources/Extension.ftp
fi
rc=0
build/default/ferrow "$@" || rc=$?
kill $demo 2>/dev/null || true
wait $demo 2>/dev/null || true
exit $rc
