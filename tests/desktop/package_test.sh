#!/usr/bin/env bash
# cpack builds a .deb without lintian errors; apt-get installs it; the timed
# check's user units pass systemd-analyze verify where they were installed;
# the menu entry's Exec line opens the window under Xvfb in a fresh per-user
# folder; the package is removed again.
# Usage: package_test.sh BUILD_DIR SCREENSHOT
source "$(dirname "$0")/lib.sh"
build=$1; shot=$2
need_root
need cpack apt-get dpkg-shlibdeps lintian python3 systemd-analyze
if dpkg-query -W -f='${Status}' sarakiyo 2>/dev/null | grep -q 'install ok installed'; then
  skip "a sarakiyo package is installed already; not touching it"
fi

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || fail "cpack: $(cat "$work/cpack.log")"
deb=$(ls "$work"/pkg/sarakiyo_*.deb)
dpkg-deb -f "$deb" Depends | grep -q libqt6widgets6 || fail "no shared library dependencies: $(dpkg-deb -f "$deb" Depends)"
lintian --no-tag-display-limit "$deb" >"$work/lintian.log" 2>&1 || true
grep '^E:' "$work/lintian.log" && fail "lintian errors"
grep '^W:' "$work/lintian.log" || true

on_exit "DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y -qq sarakiyo >/dev/null 2>&1"
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 install -y -qq --no-install-recommends "$deb" \
  >"$work/apt.log" 2>&1 || fail "apt-get install: $(cat "$work/apt.log")"
[ -x /usr/bin/sarakiyo ] || fail "/usr/bin/sarakiyo not installed"
# As installed, with the program and the manual page its Documentation= names.
units=/usr/lib/systemd/user
verify_user_units "$units/sarakiyo-check.service" "$units/sarakiyo-check.timer"
entry=/usr/share/applications/sarakiyo.desktop
exec_line=$(sed -n 's/^Exec=//p' "$entry")
[ -n "$exec_line" ] || fail "no Exec line in $entry"

# Started as the menu starts it: no meaningful working folder, a user's home,
# and the system's path (so that a copy under /usr/local does not stand in).
start_xvfb
home=$work/home
mkdir -p "$home"
(cd / && exec env -u XDG_DATA_HOME HOME="$home" PATH=/usr/bin:/bin sh -c "exec $exec_line") >"$work/app.log" 2>&1 &
app=$!
on_exit "kill $app 2>/dev/null"
wid=$(wait_for_window '^Sarakiyo$') || true
[ -n "$wid" ] || fail "no window: $(cat "$work/app.log")"
folder=$home/.local/share/sarakiyo
[ "$(stat -c %a "$folder")" = 700 ] || fail "per-user folder $folder missing or not private"
[ "$(stat -c %a "$folder/sarakiyo.toml")" = 600 ] && grep -qx 'all_charsets = true' "$folder/sarakiyo.toml" \
  || fail "no private starter sarakiyo.toml in $folder"
[ "$(readlink "/proc/$app/exe")" = /usr/bin/sarakiyo ] || fail "started $(readlink "/proc/$app/exe")"
[ "$(readlink "/proc/$app/cwd")" = "$folder" ] || fail "working folder is $(readlink "/proc/$app/cwd")"
sleep 1
import -window root "$shot"
close_and_wait "$app" "$wid" 20 "$work/app.log"

DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 purge -y -qq sarakiyo >"$work/apt.log" 2>&1 \
  || fail "apt-get purge: $(cat "$work/apt.log")"
[ ! -e /usr/bin/sarakiyo ] && [ ! -e "$entry" ] && [ ! -e "$units/sarakiyo-check.timer" ] || fail "files left after removal"
echo "package ok: $(basename "$deb"), screenshot $shot"
