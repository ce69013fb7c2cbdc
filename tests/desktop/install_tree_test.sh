#!/usr/bin/env bash
# cmake --install puts the program, the menu entry, the icons, the manual pages,
# the README and the user units of the timed check in the GNU places, and they
# are sound.
# Usage: install_tree_test.sh BUILD_DIR VERSION
source "$(dirname "$0")/lib.sh"
build=$1; version=$2
need desktop-file-validate man systemd-analyze
root=$work/root
DESTDIR=$root cmake --install "$build" --prefix /usr >"$work/install.log" || fail "cmake --install: $(cat "$work/install.log")"
usr=$root/usr

for f in bin/sarakiyo share/applications/sarakiyo.desktop share/icons/hicolor/scalable/apps/sarakiyo.svg \
    share/man/man1/sarakiyo.1.gz share/man/ja/man1/sarakiyo.1.gz \
    share/doc/sarakiyo/README.md share/doc/sarakiyo/README.en.md share/doc/sarakiyo/copyright share/doc/sarakiyo/changelog.gz share/sarakiyo/brands.toml \
    lib/systemd/user/sarakiyo-check.service lib/systemd/user/sarakiyo-check.timer; do
  [ -s "$usr/$f" ] || fail "$f not installed"
done
[ -x "$usr/bin/sarakiyo" ] || fail "the program is not executable"
for size in 16 24 32 48 64 128 256; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/sarakiyo.png
  file "$png" | grep -q "PNG image data, $size x $size," || fail "icon $png: $(file "$png")"
done

desktop-file-validate "$usr/share/applications/sarakiyo.desktop" || fail "desktop entry not valid"
grep -qx 'Exec=sarakiyo --user-folder' "$usr/share/applications/sarakiyo.desktop" || fail "Exec line"
grep -qx 'Icon=sarakiyo' "$usr/share/applications/sarakiyo.desktop" || fail "Icon line"

# Both manual pages format without a warning from groff (outside a Japanese
# locale groff finds no break in a long run of kana, which is no fault).
for page in man1/sarakiyo.1.gz ja/man1/sarakiyo.1.gz; do
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$usr/share/man/$page" >"$work/page.txt" 2>"$work/page.err" \
    || fail "man $page: $(cat "$work/page.err")"
  if [ "$page" = man1/sarakiyo.1.gz ]; then
    [ ! -s "$work/page.err" ] || fail "groff warnings in $page: $(cat "$work/page.err")"
  else
    grep -v "can't break line" "$work/page.err" | grep . && fail "groff warnings in $page"
  fi
  for option in --user-folder --check --json --autostart --until --store-password --authorize '\[rules\]' sarakiyo.lock; do
    grep -q -- "$option" "$work/page.txt" || fail "$page does not name $option"
  done
done

# The timed check's units name the program this install put in place, and
# systemd reads them without a warning: here on copies whose ExecStart is
# the installed tree's program, so that it exists (the manual page is not
# where man looks yet, so Documentation= is taken on trust).
units=$usr/lib/systemd/user
grep -qx 'ExecStart=/usr/bin/sarakiyo --check --user-folder' "$units/sarakiyo-check.service" \
  || fail "ExecStart: $(grep ExecStart "$units/sarakiyo-check.service")"
grep -qx 'Type=oneshot' "$units/sarakiyo-check.service" || fail "the check service is not oneshot"
# A run that found the window on the folder is no failure of the unit.
grep -qx 'SuccessExitStatus=3' "$units/sarakiyo-check.service" || fail "exit status 3 counts as a failure"
grep -qx 'WantedBy=timers.target' "$units/sarakiyo-check.timer" || fail "the timer is not wanted by timers.target"
mkdir "$work/units"
sed "s|^ExecStart=/usr/bin/|ExecStart=$usr/bin/|" "$units/sarakiyo-check.service" >"$work/units/sarakiyo-check.service"
cp "$units/sarakiyo-check.timer" "$work/units/"
verify_user_units --man=no "$work/units/sarakiyo-check.service" "$work/units/sarakiyo-check.timer"

# The informational options answer without a display and without a window.
bin=$usr/bin/sarakiyo
out=$(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb "$bin" --version) || fail "--version failed"
[ "$out" = "sarakiyo $version" ] || fail "--version printed '$out'"
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LANG=C "$bin" --help >"$work/help" || fail "--help failed"
for option in --user-folder --check --json allow_list.txt '\[rules\]'; do
  grep -q -- "$option" "$work/help" || fail "--help does not name $option"
done
set +e
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LANG=C "$bin" "$work/missing" 2>"$work/err"
status=$?
set -e
[ $status -eq 1 ] || fail "a missing folder gave exit status $status"
grep -q "cannot open the folder '$work/missing'" "$work/err" || fail "missing folder message: $(cat "$work/err")"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb LANG=C "$bin" --json "$work" 2>"$work/err"
status=$?
set -e
[ $status -eq 2 ] || fail "--json without --check gave exit status $status"
grep -q -- "--json goes with --check" "$work/err" || fail "--json message: $(cat "$work/err")"
echo "install tree ok"
