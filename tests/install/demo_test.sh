#!/bin/sh
# demo_test.sh BUILD_DIR SOURCE_DIR: the run command's demo server serves its sample tree on
# loopback, setup makes the "Local demo" profile for it, and the server ends with its parent.
set -eu
build=$1
src=$2
tmp=$(mktemp -d /tmp/ferrow-demo-XXXXXX)
sleep 60 >/dev/null 2>&1 &
parent=$!
demo=""
cleanup() {
  if [ -n "$demo" ]; then kill "$demo" 2>/dev/null || true; fi
  kill "$parent" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

/usr/bin/python3 "$src/tools/demo_server.py" --root "$tmp/root" --port 0 --parent-pid "$parent" \
  >"$tmp/port" 2>"$tmp/log" &
demo=$!
port=""
i=0
while [ -z "$port" ] && [ $i -lt 100 ]; do
  sleep 0.1
  port=$(sed -n 's/^port //p' "$tmp/port")
  i=$((i + 1))
done
[ -n "$port" ] || fail "the demo server did not start: $(cat "$tmp/log")"

names=$(curl -s --max-time 10 -P 127.0.0.1 --disable-eprt --list-only "ftp://127.0.0.1:$port/")
for n in Welcome.txt Documents Pictures "Upload here"; do
  echo "$names" | grep -qx "$n" || fail "$n is not in the demo folder: $names"
done
printf 'hello' >"$tmp/up.txt"
curl -s --max-time 10 -P 127.0.0.1 --disable-eprt -T "$tmp/up.txt" \
  "ftp://127.0.0.1:$port/Upload%20here/" || fail "the demo folder takes no upload"
[ "$(cat "$tmp/root/Upload here/up.txt")" = hello ] || fail "the upload did not arrive"

env FERROW_REGISTRY_DIR="$tmp/reg" XDG_DATA_HOME="$tmp/data" HOME="$tmp" \
  "$build/ferrow-setup" "$src/resources/Extension.ftp" --demo "127.0.0.1:$port" >/dev/null
ini="$tmp/data/ferrow/profiles.ini"
grep -qx '\[Local demo\]' "$ini" || fail "no Local demo profile"
grep -qx "HOST=127.0.0.1:$port" "$ini" || fail "the profile does not name the server"
grep -qx 'UID=anonymous' "$ini" || fail "the profile does not log in anonymously"
grep -q '^"EMAIL"="anonymous@"' "$tmp/reg/user.reg" || fail "no e-mail address for anonymous logins"
# A second setup with another port moves the profile along and adds no second one.
env FERROW_REGISTRY_DIR="$tmp/reg" XDG_DATA_HOME="$tmp/data" HOME="$tmp" \
  "$build/ferrow-setup" --demo "127.0.0.1:1" >/dev/null
[ "$(grep -c '^\[Local demo\]$' "$ini")" = 1 ] || fail "the profile was added twice"
grep -qx "HOST=127.0.0.1:1" "$ini" || fail "the profile kept the old port"

kill "$parent"
i=0
while kill -0 "$demo" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
kill -0 "$demo" 2>/dev/null && fail "the demo server outlived its parent"
demo=""
echo "demo server: ok"
