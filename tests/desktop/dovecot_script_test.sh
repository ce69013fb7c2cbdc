#!/usr/bin/env bash
# scripts/dovecot.sh, which the demo runs as root: the users file holds the
# passwords, so others cannot read it while dovecot's auth process still
# can; stop ends only the server of its folder, never what a stale or planted
# pid file names.
# Usage: dovecot_script_test.sh SOURCE_DIR
source "$(dirname "$0")/lib.sh"
src=$1
need_root
need dovecot python3
script=$src/scripts/dovecot.sh

server=$work/server
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$script" start "$server" "$port" alice:secret >"$work/start.log" 2>&1 || fail "start: $(cat "$work/start.log")"
on_exit "'$script' stop '$server'"
master=$(cat "$server/pid")

[ "$(stat -c '%U:%G %a' "$server/users")" = "root:dovecot 640" ] ||
  fail "users file is $(stat -c '%U:%G %a' "$server/users")"
python3 - "$port" <<'PY' || fail "no login with the users file: $(tail -5 "$server/dovecot.log")"
import poplib, sys
p = poplib.POP3("127.0.0.1", int(sys.argv[1]), timeout=10)
p.user("alice")
p.pass_("secret")
p.quit()
PY

# Another process under the pid file's number: left running, and said so.
sleep 300 &
other=$!
on_exit "kill $other"
echo "$other" >"$server/pid"
status=0
"$script" stop "$server" 2>"$work/stop.log" || status=$?
kill -0 "$other" 2>/dev/null || fail "stop killed a process that is not its dovecot"
[ "$status" -ne 0 ] && grep -q "not the dovecot" "$work/stop.log" || fail "stop said nothing: $(cat "$work/stop.log")"
kill -0 "$master" || fail "dovecot ended although its pid was not named"

# Its own server stops.
echo "$master" >"$server/pid"
"$script" stop "$server" || fail "stop of its own server failed"
! kill -0 "$master" 2>/dev/null || fail "dovecot $master still running"
echo "dovecot script ok"
