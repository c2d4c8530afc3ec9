#!/bin/sh
# run_in_xvfb.sh PROGRAM [ARGS...]: runs PROGRAM in a private X session (Xvfb on a display
# number the server picks itself), with Qt on its X11 platform, and ends that server after.
set -u
fifo_dir=$(mktemp -d /tmp/ferrow-xvfb-XXXXXX)
trap 'rm -rf "$fifo_dir"' EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo_dir/display" \
  >"$fifo_dir/log" 2>&1 &
xvfb=$!
display=""
i=0
while [ $i -lt 100 ]; do
  display=$(cat "$fifo_dir/display" 2>/dev/null | tr -d '\n')
  [ -n "$display" ] && break
  kill -0 $xvfb 2>/dev/null || break
  sleep 0.1
  i=$((i + 1))
done
if [ -z "$display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$fifo_dir/log" >&2
  kill $xvfb 2>/dev/null
  exit 1
fi
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
rc=$?
kill $xvfb 2>/dev/null
wait $xvfb 2>/dev/null
exit $rc
