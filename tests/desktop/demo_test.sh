#!/usr/bin/env bash
# The first README command as a newcomer meets it: scripts/run.sh opens the
# demo window; ticking the English-subject rule and one click on the start
# button delete the demo's chosen messages on the throwaway Dovecot and log
# them; closing the window leaves no Dovecot process behind.
# Usage: demo_test.sh SOURCE_DIR SARAKIYO_BINARY SCREENSHOT
source "$(dirname "$0")/lib.sh"
src=$1; bin=$2; shot=$3
need_root
need dovecot python3 iconv import
start_xvfb

# Places from the window description (client coordinates; no window manager):
# Button1 at 8,8 105x25; CheckBoxJP at 16,16 inside GroupBox1 at 232,16.
start_button=(60 20)
english_box=(256 40)

demo=$work/demo
SARAKIYO_BIN=$bin SARAKIYO_DEMO_DIR=$demo LANG=C "$src/scripts/run.sh" >"$work/run.log" 2>&1 &
run=$!
on_exit "kill $run 2>/dev/null"
wid=$(wait_for_window '^Sarakiyo$') || true
[ -n "$wid" ] || fail "no demo window: $(cat "$work/run.log")"

# The server, its helpers and its mailbox, found from the pid run.sh names.
server=$(sed -n 's/^Demo POP3 server: 127.0.0.1:\([0-9]*\) (pid \([0-9]*\)).*/\1 \2/p' "$work/run.log")
read -r port master <<<"$server"
[ -n "$master" ] && kill -0 "$master" || fail "no server pid in: $(cat "$work/run.log")"
dovecot_pids=("$master" $(ps -o pid= --ppid "$master"))
conf=$(tr '\0' ' ' <"/proc/$master/cmdline" | sed -n 's/.* -c \([^ ]*\)\/dovecot.conf.*/\1/p')
maildir=$conf/mail/demo
count_mail() { find "$maildir/new" "$maildir/cur" -type f | wc -l; }
[ "$(count_mail)" -eq 12 ] || fail "the demo mailbox holds $(count_mail) messages, not 12"
for f in pop3_list.txt subject_list.txt from_list.txt; do [ -s "$demo/$f" ] || fail "demo $f missing"; done
iconv -f CP932 -t UTF-8 "$demo/subject_list.txt" | grep -qx '未承諾広告' || fail "subject_list.txt is not Shift_JIS"

xdotool mousemove --window "$wid" "${english_box[@]}" click 1
sleep 0.3
xdotool mousemove --window "$wid" "${start_button[@]}" click 1

log=$demo/del_pop_log.txt
wait_until 60 grep -q "$(printf '\x81\xa3')" "$log" 2>/dev/null || fail "no stamp line in del_pop_log.txt"
wait_until 20 test "$(count_mail)" -eq 6 || fail "$(count_mail) messages left, not 6"
left=$(find "$maildir/new" "$maildir/cur" -type f -exec cat {} + | grep -o '^Message-ID: <demo[0-9]*@' | sort | tr -d '\n')
[ "$left" = "$(printf 'Message-ID: <demo%02d@' 7 8 9 10 11 12)" ] || fail "wrong messages left: $left"

# Six report lines, one per rule that chose, CR CR LF each, then the stamp.
iconv -f CP932 -t UTF-8 "$log" | tr -d '\r' >"$work/log.txt"
[ "$(grep -c '^No\.  [1-6] ' "$work/log.txt")" -eq 6 ] || fail "report lines: $(cat "$work/log.txt")"
for expect in "No.  1 Subjectがマッチしました Server:デモ " "No.  3 Subjectがマッチしました Server:デモ from:info@prize.example Subject:【未承諾広告※ 当選のお知らせ】[match string='未承諾広告']" \
    "No.  4 無題のSubjectです " "No.  5 Fromがマッチしました " "No.  6 がマッチしました Server:デモ from:Support Team <support@update-center.example> Subject:【Your document】  [英文Subject]"; do
  grep -qF "$expect" "$work/log.txt" || fail "no line '$expect' in the log"
done
[ "$(grep -c $'\r\r$' "$log")" -eq 6 ] || fail "report lines do not end CR CR LF"

# The run pauses 5 s after the account with the window frozen; then the panes show.
sleep 6.5
import -window root "$shot"
close_and_wait "$run" "$wid" 30 "$work/run.log"
for pid in "${dovecot_pids[@]}"; do
  ! kill -0 "$pid" 2>/dev/null || fail "dovecot process $pid still running"
done
! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "port $port still answers"
[ ! -e "$conf" ] || fail "server folder $conf left behind"
echo "demo ok, screenshot $shot"
