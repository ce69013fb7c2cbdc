#!/usr/bin/env bash
# Takes a screenshot of the real window at start-up: starts Xvfb (no window
# manager, so the client area is exactly the window), runs the built sarakiyo
# in an empty working folder and grabs the screen when the window is mapped.
# Usage: scripts/screenshot.sh [output.png]   (default: build/screenshot.png)
# SARAKIYO_BIN picks another binary (default: build/src/sarakiyo, built if missing).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build/screenshot.png}
bin=$(realpath -m "${SARAKIYO_BIN:-$root/build/src/sarakiyo}")
[ -x "$bin" ] || "$root/scripts/build.sh"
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
Xvfb ":$display" -screen 0 1280x1024x24 -dpi 96 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 100); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done

(cd "$work" && QT_QPA_PLATFORM=xcb exec "$bin") >"$work/app.log" 2>&1 &
app_pid=$!
if ! timeout 30 xdotool search --sync --onlyvisible --name '^Sarakiyo$' >/dev/null; then
  echo "screenshot: the window did not appear" >&2
  cat "$work/app.log" >&2
  exit 1
fi
sleep 1   # let the first paint finish
mkdir -p "$(dirname "$out")"
import -window root "$out"
echo "$out"
