#!/usr/bin/env bash
# The brand rule on real phishing, genuine brand notices and friends' mail
# (shared/phishing beside the checkout, tests/phishing_corpus/friends.jsonl),
# swept from a real Dovecot with --check --dry-run --json:
#   1. a folder made by the first start, the provider's Authentication-Results
#      on every message: at least 75 % of the phishing, no genuine or friend's mail;
#   2. the same with authserv_id written for the account: the same;
#   3. no Authentication-Results at all: the figures printed, no genuine or friend's mail.
# Usage: corpus_test.sh SOURCE_DIR PROGRAM
source "$(dirname "$0")/../desktop/lib.sh"
src=$1
program=$2
here=$(dirname "$0")
need_root
need dovecot python3
samples=$src/../shared/phishing
[ -f "$samples/samples-phishing.jsonl" ] || fail "no samples in $samples (shared/ belongs beside the checkout)"

python3 "$here/make_corpus.py" "$samples" "$here/friends.jsonl" "$work/with_auth" --auth provider \
  --authserv-id mx.provider.example.jp || fail "corpus"
python3 "$here/make_corpus.py" "$samples" "$here/friends.jsonl" "$work/no_auth" --auth none || fail "corpus"

server=$work/server
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$src/scripts/dovecot.sh" start "$server" "$port" alice:secret bob:secret >"$work/start.log" 2>&1 ||
  fail "dovecot: $(cat "$work/start.log")"
on_exit "'$src/scripts/dovecot.sh' stop '$server'"
"$src/scripts/dovecot.sh" seed "$server" alice "$work"/with_auth/*.eml >/dev/null
"$src/scripts/dovecot.sh" seed "$server" bob "$work"/no_auth/*.eml >/dev/null

# The folder a first start makes, then only the account written into it.
export XDG_DATA_HOME=$work/data HOME=$work
folder=$XDG_DATA_HOME/sarakiyo
"$program" --check --user-folder >"$work/first.out" 2>&1 || true
[ -f "$folder/sarakiyo.toml" ] || fail "the first start made no sarakiyo.toml: $(cat "$work/first.out")"
cp "$folder/sarakiyo.toml" "$work/starter.toml"

# sweep_user USER LABEL MINIMUM [SETTINGS]: one dry run, scored.
sweep_user() {
  local dir=no_auth
  [ "$1" = alice ] && dir=with_auth
  printf 'corpus\n127.0.0.1\n%s\n%s\nsecret\n' "$port" "$1" >"$folder/pop3_list.txt"
  chmod 600 "$folder/pop3_list.txt"
  cp "$work/starter.toml" "$folder/sarakiyo.toml"
  [ -z "${4:-}" ] || printf '\n%s\n' "$4" >>"$folder/sarakiyo.toml"
  local s=0
  "$program" --check --user-folder --dry-run --json >"$work/$2.jsonl" 2>"$work/$2.err" || s=$?
  [ $s -eq 0 ] || { echo "FAIL: $2: --check ended with $s: $(cat "$work/$2.err")"; return 1; }
  python3 "$here/score.py" "$work/$dir/index.json" "$work/$2.jsonl" "$2" $3
}
status=0
sweep_user alice first_start 75 || status=1
sweep_user alice authserv_id 75 "[[server]]
host = \"127.0.0.1\"
authserv_id = \"mx.provider.example.jp\"" || status=1
sweep_user bob no_authentication_results "" || status=1
# Dry runs: the mailboxes are as they were.
[ "$(ls "$server/mail/alice/new" "$server/mail/alice/cur" 2>/dev/null | grep -c .)" -ge 82 ] ||
  fail "the dry runs removed mail"
exit $status
