# Sourced by the desktop tests (bash): a work folder, an Xvfb display of
# their own, and clean-up steps run in reverse order on exit.
set -euo pipefail
work=$(mktemp -d /tmp/sarakiyo_desktop_XXXXXX)
chmod 755 "$work"
cleanups=()
on_exit() { cleanups+=("$1"); }
run_cleanups() {
  local i
  for ((i = ${#cleanups[@]} - 1; i >= 0; i--)); do eval "${cleanups[i]}" || true; done
  rm -rf "$work"
}
trap run_cleanups EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
need_root() { [ "$(id -u)" -eq 0 ] || skip "needs root"; }
need() { local t; for t in "$@"; do command -v "$t" >/dev/null || skip "needs $t (scripts/setup.sh installs it)"; done; }

# Xvfb picks a free display itself (-displayfd), so parallel tests never share one.
# No window manager: a window's client area is exactly where xdotool puts it.
start_xvfb() {
  need Xvfb xdotool
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -dpi 96 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  local pid=$!
  on_exit "kill $pid"
  for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
  [ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
  export DISPLAY=":$(head -1 "$work/display")"
  export QT_QPA_PLATFORM=xcb
}

# The window id of the program's window once it is visible, or a failure.
wait_for_window() {
  timeout "${2:-30}" xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1
}

# Waits up to $1 seconds for the command after it to succeed.
wait_until() {
  local seconds=$1; shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

# Closes window $2 as a user would, then waits up to $3 seconds for process $1
# to end and requires a clean exit; $4 is the log quoted when it does not.
close_and_wait() {
  local pid=$1 wid=$2 seconds=$3 log=$4 status=0
  python3 "$(dirname "${BASH_SOURCE[0]}")/close_window.py" "$wid"
  wait_until "$seconds" bash -c "! kill -0 $pid 2>/dev/null" || fail "process $pid did not end after the window closed"
  wait "$pid" || status=$?
  [ $status -eq 0 ] || fail "process $pid ended with $status: $(cat "$log")"
}

# systemd-analyze verify on user unit files, in a user manager of its own
# (no systemd needs to run here); any warning it prints is a failure, as it
# only warns about unknown keys and bad values. Extra arguments go before the
# files (such as --man=no).
verify_user_units() {
  local runtime=$work/runtime out status=0
  mkdir -p -m 700 "$runtime"
  out=$(XDG_RUNTIME_DIR=$runtime SYSTEMD_LOG_COLOR=0 systemd-analyze --user verify "$@" 2>&1) || status=$?
  [ $status -eq 0 ] && [ -z "$out" ] || fail "systemd-analyze verify $*: status $status: $out"
}
