#!/bin/sh
# install_test.sh BUILD_DIR: installs the build into a temporary prefix and checks it as the
# desktop would see it.
set -eu
build=$1
id=com.zelvane.Ferrow
tmp=$(mktemp -d /tmp/ferrow-install-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/usr" >/dev/null
share=$tmp/usr/share
for f in bin/ferrow bin/ferrow-setup share/ferrow/Extension.ftp \
    share/applications/$id.desktop share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$id.svg; do
  [ -f "$tmp/usr/$f" ] || fail "$f is not installed"
done
[ -x "$tmp/usr/bin/ferrow" ] || fail "bin/ferrow is not executable"
# The installed program starts (and finds its libraries) from the prefix alone.
mkdir -p "$tmp/startreg" "$tmp/home"
env -i PATH="$PATH" HOME="$tmp/home" QT_QPA_PLATFORM=offscreen FERROW_QUIT_AFTER_START=1 \
  FERROW_UNATTENDED=1 FERROW_REGISTRY_DIR="$tmp/startreg" XDG_RUNTIME_DIR="$tmp" \
  "$tmp/usr/bin/ferrow" >"$tmp/start.log" 2>&1 || fail "the installed ferrow does not start: $(cat "$tmp/start.log")"

# Each pixel size holds a PNG of that size (width and height from the IHDR chunk).
for size in 16 24 32 48 64 128 256; do
  png=$share/icons/hicolor/${size}x${size}/apps/$id.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  dims=$(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(24)
assert d[:8]==b"\x89PNG\r\n\x1a\n", "not a PNG"
print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png")
  [ "$dims" = "${size}x${size}" ] || fail "$png is $dims"
done

desktop-file-validate "$share/applications/$id.desktop" || fail "desktop entry rejected"
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" || fail "metainfo rejected"
grep -q '^Exec=ferrow %u$' "$share/applications/$id.desktop" || fail "Exec does not take a link"

# The desktop's own look-up hands ftp:// links to Ferrow. GIO takes an entry only when its
# program is on the PATH, as after a real installation.
update-desktop-database "$share/applications"
handler=$(env -i PATH="$tmp/usr/bin:$PATH" HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" \
  XDG_CONFIG_HOME="$tmp/home/.config" XDG_DATA_DIRS="$share" \
  gio mime x-scheme-handler/ftp 2>&1) || true
echo "$handler" | grep -q "$id.desktop" || fail "ftp:// links do not reach Ferrow: $handler"

# The installed setup puts the installed extension table into the program folder.
mkdir -p "$tmp/reg"
env -i PATH="$PATH" HOME="$tmp/home" XDG_DATA_HOME="$tmp/home/.local/share" \
  FERROW_REGISTRY_DIR="$tmp/reg" "$tmp/usr/bin/ferrow-setup" >/dev/null
cmp -s "$tmp/usr/share/ferrow/Extension.ftp" "$tmp/home/.local/share/ferrow/Extension.ftp" ||
  fail "setup did not install the extension table"
echo "install layout: ok"
