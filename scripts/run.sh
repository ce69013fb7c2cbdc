#!/usr/bin/env bash
# Sets up, builds and opens the program.
#   scripts/run.sh        the demo: a throwaway Dovecot POP3 server on a free loopback port
#                         holding a sample mailbox, sample list files (Shift_JIS) in
#                         build/demo, and the program opened there. Closing the window, or
#                         Ctrl-C here, stops the server. Needs root, or sudo for the server.
#   scripts/run.sh DIR    the program on your own folder DIR (list files, del_pop_log.txt)
# Only the program is built, into build/ or $BUILD_DIR; scripts/test.sh builds the rest.
# SARAKIYO_BIN runs that binary instead (no set-up, no build); SARAKIYO_DEMO_DIR moves
# the demo folder. The demo makes that folder afresh only when it made it before
# (its mark file is there) or when it is missing or empty; a folder holding
# anything else is refused and left as it is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

say() {  # Japanese text, English text
  case "${LC_ALL:-${LC_MESSAGES:-${LANG:-}}}" in ja*) echo "$1" ;; *) echo "$2" ;; esac
}

if [ -n "${SARAKIYO_BIN:-}" ]; then
  bin=$(realpath "$SARAKIYO_BIN")
else
  "$root/scripts/setup.sh"
  # The window and what cmake --install takes (the gzipped manual pages): the
  # tests and benchmarks are scripts/test.sh's to set up and build.
  BUILD_TARGETS="sarakiyo gzipped_docs" "$root/scripts/build.sh" -DSARAKIYO_TESTS=OFF -DSARAKIYO_BENCH=OFF
  bin=$root/${BUILD_DIR:-build}/src/sarakiyo
fi

if [ $# -gt 0 ]; then
  exec "$bin" "$@"
fi

# The demo.
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null; then
  say "デモの POP3 サーバーには root の権限が要ります (root で実行するか sudo を入れてください)。" \
      "The demo's POP3 server needs root: run this as root, or install sudo."
  exit 1
fi
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  say "ウインドウを出す画面がありません (DISPLAY が設定されていません)。" \
      "No screen to open the window on (DISPLAY is not set)."
  exit 1
fi
demo=${SARAKIYO_DEMO_DIR:-$root/build/demo}
mark=.sarakiyo-demo
# Checked before anything starts: a refusal leaves nothing behind.
if [ -L "$demo" ] || { [ -e "$demo" ] && ! [ -d "$demo" ]; }; then
  say "デモ用フォルダ $demo はフォルダではありません。何も変えずに終わります。" \
      "The demo folder $demo is not a folder; nothing was changed."
  exit 1
fi
if [ -d "$demo" ] && ! { [ -f "$demo/$mark" ] && ! [ -L "$demo/$mark" ]; } && [ -n "$(ls -A "$demo")" ]; then
  say "デモ用フォルダ $demo には、デモが作ったのではないファイルがあります。何も変えずに終わります。空のフォルダか、まだないフォルダを SARAKIYO_DEMO_DIR に指定してください。" \
      "The demo folder $demo holds files the demo did not make; nothing was changed. Set SARAKIYO_DEMO_DIR to an empty or missing folder."
  exit 1
fi
server=$(mktemp -d /tmp/sarakiyo-demo-server.XXXXXX)
app_pid=""
cleanup() {
  trap - EXIT INT TERM HUP
  if [ -n "$app_pid" ]; then
    kill "$app_pid" 2>/dev/null || true
    wait "$app_pid" 2>/dev/null || true
  fi
  as_root "$root/scripts/dovecot.sh" stop "$server" || true
  as_root rm -rf "$server" || true
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
as_root "$root/scripts/dovecot.sh" start "$server" "$port" demo:demo
as_root "$root/scripts/dovecot.sh" seed "$server" demo "$root"/demo/mail/*.eml

# A fresh demo folder each time: the three list files in Shift_JIS, the
# settings file, no old log.
# Only a folder carrying the mark was made here, so only that one is removed.
if [ -f "$demo/$mark" ]; then rm -rf "$demo"; fi
mkdir -p "$demo"
echo "Made by scripts/run.sh for the demo; removed and made anew by its next run." > "$demo/$mark"
sjis() { iconv -f UTF-8 -t CP932; }
(umask 077 && printf '%s\n' "デモ" 127.0.0.1 "$port" demo demo | sjis > "$demo/pop3_list.txt")
sjis < "$root/demo/subject_list.utf8.txt" > "$demo/subject_list.txt"
sjis < "$root/demo/from_list.utf8.txt" > "$demo/from_list.txt"
# Today's mail comes in UTF-8 too; the brand rule is on, and the demo
# server's Authentication-Results id is the one to believe.
printf '[screening]\nall_charsets = true\nbrands = true\n\n[[server]]\nhost = "127.0.0.1"\nauthserv_id = "mx.demo.example"\n' \
  > "$demo/sarakiyo.toml"

say "デモ用 POP3 サーバー: 127.0.0.1:$port (pid $(cat "$server/pid")), $(ls "$root"/demo/mail/*.eml | wc -l) 通のメール" \
    "Demo POP3 server: 127.0.0.1:$port (pid $(cat "$server/pid")), $(ls "$root"/demo/mail/*.eml | wc -l) messages"
say "デモ用フォルダ: $demo" "Demo folder: $demo"
say "「チェック開始」を押すと掃除が始まります。ウインドウを閉じるとサーバーも止まります。" \
    "Press \"チェック開始\" to sweep the mailbox. Closing the window stops the server."

# In the background, so that a signal reaches the trap at once; the program
# itself then gets a plain TERM.
(cd "$demo" && exec "$bin") &
app_pid=$!
status=0
wait "$app_pid" || status=$?
app_pid=""
if [ -f "$demo/del_pop_log.txt" ]; then
  say "削除の記録: $demo/del_pop_log.txt (Shift_JIS)" "Deletion log: $demo/del_pop_log.txt (Shift_JIS)"
fi
exit "$status"
