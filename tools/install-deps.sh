#!/bin/sh
# Installs what building, running and testing Ferrow needs on Debian 12 (run as root).
set -e
PKGS="cmake ninja-build g++ pkg-config qt6-base-dev qt6-svg-dev libqt6svg6 libglib2.0-dev
  libsqlite3-dev libgtest-dev libgmock-dev clang libclang-rt-14-dev
  shared-mime-info adwaita-icon-theme fonts-dejavu-core
  python3 python3-pyftpdlib vsftpd curl lftp xvfb xauth
  appstream desktop-file-utils libxtst-dev libxcb1-dev
  libsecret-1-dev gnome-keyring dbus-daemon libsecret-tools
  libssl-dev openssl python3-openssl"
missing=""
for p in $PKGS; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends $missing
fi
# The vsftpd package starts a system-wide server on port 21; the tests start their own. Only
# that service is stopped (through systemd, or the init script, which goes by the service's
# own PID file): vsftpd processes of running tests are left alone.
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null 2>&1; then
  systemctl disable --now vsftpd >/dev/null 2>&1 || true
elif [ -x /etc/init.d/vsftpd ]; then
  /etc/init.d/vsftpd stop >/dev/null 2>&1 || true
  if command -v update-rc.d >/dev/null 2>&1; then update-rc.d vsftpd disable >/dev/null 2>&1 || true; fi
fi
