#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the window need, when missing.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev
  libssl-dev openssl ca-certificates libtomlplusplus-dev libsqlite3-dev libgtest-dev libgmock-dev libbenchmark-dev libicu-dev libpsl-dev publicsuffix nlohmann-json3-dev libcurl4-openssl-dev
  clang libclang-rt-14-dev
  dovecot-pop3d mpop nkf python3
  dbus-daemon python3-dbus python3-gi
  fonts-ipafont-gothic xvfb xdotool x11-apps imagemagick
  dpkg-dev lintian desktop-file-utils man-db file systemd
  locales libc-l10n
  libsecret-1-dev gnome-keyring dbus dbus-bin
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
