#!/usr/bin/env bash
# Installs the Debian packages that are missing.
#   scripts/setup.sh          what the program's build, the window and the demo need
#   scripts/setup.sh --tests  that and what the tests, benchmarks and fuzzers need
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  qt6-base-dev libgl-dev
  libssl-dev ca-certificates libtomlplusplus-dev libsqlite3-dev libicu-dev libpsl-dev publicsuffix nlohmann-json3-dev libcurl4-openssl-dev
  libsecret-1-dev
  dovecot-pop3d python3 fonts-ipafont-gothic
)
if [ "${1:-}" = --tests ]; then
  packages+=(
    openssl curl libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    mpop nkf dovecot-imapd
    dbus-daemon python3-dbus python3-gi gnome-keyring dbus dbus-bin
    xvfb xdotool x11-apps imagemagick
    dpkg-dev lintian desktop-file-utils man-db file systemd
    locales libc-l10n
  )
fi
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
