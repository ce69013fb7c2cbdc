#!/usr/bin/env bash
# The first README command as a newcomer meets it: scripts/run.sh opens the
# demo window; ticking the English-subject rule and one click on the start
# button delete the demo's chosen messages on the throwaway Dovecot and log
# them, UTF-8 ones among them (the demo turns all_charsets on) while a
# Japanese UTF-8 message with an attachment from outside .jp stays; closing
# the window leaves no Dovecot process behind. The demo folder is made afresh
# only when the demo made it: a folder of the user's own is refused before
# anything starts.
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

# The user's own folder: refused, every byte kept, no server started.
own=$work/own
mkdir -p "$own/kept"
printf 'mine\r\n127.0.0.1\r\n' >"$own/pop3_list.txt"
printf 'my log\r\r\n' >"$own/del_pop_log.txt"
echo x >"$own/kept/file"
snapshot() { (cd "$own" && find . -printf '%p %s %m\n' | sort && cat pop3_list.txt del_pop_log.txt kept/file | sha256sum); }
before=$(snapshot)
status=0
SARAKIYO_BIN=$bin SARAKIYO_DEMO_DIR=$own LANG=C timeout 30 "$src/scripts/run.sh" >"$work/refused.log" 2>&1 || status=$?
[ "$(snapshot)" = "$before" ] || fail "the user's folder was changed: $(cd "$own" && ls -la)"
[ "$status" -ne 0 ] || fail "run.sh accepted a folder holding the user's files"
grep -q "holds files the demo did not make" "$work/refused.log" || fail "no reason given: $(cat "$work/refused.log")"
! grep -q "Demo POP3 server" "$work/refused.log" || fail "a server was started: $(cat "$work/refused.log")"

# A folder the demo marked as its own is made afresh: nothing old stays.
demo=$work/demo
mkdir -p "$demo"
echo "old" >"$demo/.sarakiyo-demo"
printf 'stale\r\n' >"$demo/del_pop_log.txt"
echo stale >"$demo/stale.txt"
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
[ "$(count_mail)" -eq 21 ] || fail "the demo mailbox holds $(count_mail) messages, not 21"
for f in pop3_list.txt subject_list.txt from_list.txt sarakiyo.toml .sarakiyo-demo; do [ -s "$demo/$f" ] || fail "demo $f missing"; done
[ ! -e "$demo/stale.txt" ] && [ ! -e "$demo/del_pop_log.txt" ] || fail "files of the last demo stayed"
iconv -f CP932 -t UTF-8 "$demo/subject_list.txt" | grep -qx '【重要】アカウント' || fail "subject_list.txt is not Shift_JIS"
iconv -f CP932 -t UTF-8 "$demo/from_list.txt" | grep -qx 'アマゾン' || fail "from_list.txt is not Shift_JIS"
[ "$(cat "$demo/sarakiyo.toml")" = $'[screening]\nall_charsets = true\nbrands = true\n\n[[server]]\nhost = "127.0.0.1"\nauthserv_id = "mx.demo.example"' ] ||
  fail "demo sarakiyo.toml: $(cat "$demo/sarakiyo.toml")"

xdotool mousemove --window "$wid" "${english_box[@]}" click 1
sleep 0.3
xdotool mousemove --window "$wid" "${start_button[@]}" click 1

log=$demo/del_pop_log.txt
wait_until 60 grep -q "$(printf '\x81\xa3')" "$log" 2>/dev/null || fail "no stamp line in del_pop_log.txt"
# Eleven go: 1-6 as ever, 13 by its UTF-8 subject, 14 by its UTF-8 sender
# name, 17-19 by the brand rule. 15 (raw UTF-8 subject) and 16 (UTF-8
# subject, attachment, sender outside .jp) are Japanese, so the English rule
# leaves them; 20 (a genuine brand notice) and 21 (a friend naming a brand) stay.
wait_until 20 test "$(count_mail)" -eq 10 || fail "$(count_mail) messages left, not 10"
left=$(find "$maildir/new" "$maildir/cur" -type f -exec cat {} + | grep -o '^Message-ID: <demo[0-9]*@' | sort | tr -d '\n')
[ "$left" = "$(printf 'Message-ID: <demo%02d@' 7 8 9 10 11 12 15 16 20 21)" ] || fail "wrong messages left: $left"

# Eleven report lines, one per rule that chose, CR CR LF each, then the stamp.
iconv -f CP932 -t UTF-8 "$log" | tr -d '\r' >"$work/log.txt"
[ "$(grep -c '^No\. ' "$work/log.txt")" -eq 11 ] || fail "report lines: $(cat "$work/log.txt")"
for expect in "No.  1 Subjectがマッチしました Server:デモ " "No.  3 Subjectがマッチしました Server:デモ from:info@prize.example Subject:【未承諾広告※ 当選のお知らせ】[match string='未承諾広告']" \
    "No.  4 無題のSubjectです " "No.  5 Fromがマッチしました " "No.  6 がマッチしました Server:デモ from:Support Team <support@update-center.example> Subject:【Your document】  [英文Subject]" \
    "No. 13 Subjectがマッチしました Server:デモ from:security@account-notice.example Subject:【【重要】アカウント確認のお願い】[match string='【重要】アカウント']" \
    "No. 14 Fromがマッチしました Server:デモ from:\"アマゾン\" <account-update@shopping-support.example> Subject:【お支払い方法の確認のお願い】  [match string='アマゾン']" \
    "No. 17 ブランドを騙るメールです Server:デモ from:\"Amazon.co.jp\" <order-info@kdjfhaweu.shop> Subject:【お支払い方法の更新が必要です】[brand='Amazon' reason='domain']" \
    "No. 18 ブランドを騙るメールです Server:デモ from:\"メルカリ\" <no-reply@rnercari.jp> Subject:【取引メッセージが届いています】[brand='メルカリ' reason='lookalike']" \
    "No. 19 ブランドを騙るメールです Server:デモ from:\"三井住友カード\" <statement@vpass.ne.jp> Subject:【【三井住友カード】ご利用確認のお願い】[brand='三井住友カード' reason='dmarc']"; do
  grep -qF "$expect" "$work/log.txt" || fail "no line '$expect' in the log: $(cat "$work/log.txt")"
done
[ "$(grep -c $'\r\r$' "$log")" -eq 11 ] || fail "report lines do not end CR CR LF"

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
