#!/usr/bin/env bash
# Takes a screenshot of the real window at start-up: starts Xvfb (no window
# manager, so the client area is exactly the window), runs the built sarakiyo
# in an empty working folder and grabs the window when it is mapped.
# Usage: scripts/screenshot.sh [output.png]   (default: build/screenshot.png)
# SARAKIYO_BIN picks another binary (default: build/src/sarakiyo, built if missing).
# SARAKIYO_DIR runs it in that working folder instead (its list files are read).
# SCREENSHOT_RUN="2 12" then presses "チェック開始" and grabs the window again
# that many seconds after the press, into output-2s.png, output-12s.png.
# QT_SCALE_FACTOR=2 shows the window at twice the size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/screenshot.png}
bin=$(realpath -m "${SARAKIYO_BIN:-$root/build/src/sarakiyo}")
[ -x "$bin" ] || BUILD_TARGETS=sarakiyo "$root/scripts/build.sh"
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display number nobody uses yet.
display=99
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 2560x1600x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 100); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

(cd "${SARAKIYO_DIR:-$work}" && QT_QPA_PLATFORM=xcb exec "$bin") >"$work/app.log" 2>&1 &
app_pid=$!
if ! window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Sarakiyo$' | head -1); then
  echo "screenshot: the window did not appear" >&2
  cat "$work/app.log" >&2
  exit 1
fi
sleep 1   # let the first paint finish
mkdir -p "$(dirname "$out")"
import -window "$window" "$out"
echo "$out"

[ -n "${SCREENSHOT_RUN:-}" ] || exit 0
scale=${QT_SCALE_FACTOR:-1}
# The middle of Button1 (8, 8, 105 x 25).
xdotool mousemove --window "$window" "$(awk "BEGIN{print int(60*$scale)}")" "$(awk "BEGIN{print int(20*$scale)}")" click 1
start=$(date +%s.%N)
for at in $SCREENSHOT_RUN; do
  sleep "$(awk "BEGIN{d=$start+$at-$(date +%s.%N); print (d>0?d:0)}")"
  shot="${out%.png}-${at}s.png"
  import -window "$window" "$shot"
  echo "$shot"
done
