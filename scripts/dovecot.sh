#!/usr/bin/env bash
# A throwaway Dovecot POP3 server on 127.0.0.1 for end-to-end sweeps and benchmarks.
#   scripts/dovecot.sh start DIR PORT USER:PASS...   config, users and maildirs under DIR; waits until it listens
#   scripts/dovecot.sh seed DIR USER FILE...         puts message files into USER's maildir (new/)
#   scripts/dovecot.sh stop DIR                      stops the server started in DIR
# Needs root (the server switches to its own users); DIR and its parents must be searchable.
# The users file is root:dovecot 0640: the auth process runs as dovecot and reads it.
# stop stops only a dovecot process started with DIR's config, whatever the pid file says.
# With SSL_CERT and SSL_KEY (PEM files) set, start requires TLS: STLS on PORT and
# POP3S on POP3S_PORT, and no login without TLS.
# With OAUTH2_INTROSPECT_URL set, logins are OAuth2 only (OAUTH2_MECHANISMS,
# default "xoauth2 oauthbearer"): Dovecot POSTs each token to that URL and
# takes {"active": true, "username": USER} as a valid login.
# With AUTH_DEBUG=yes the auth process logs each request (secrets hidden),
# which shows whether a client sent its SASL initial response with the command.
# With IMAP_PORT set, IMAP is served too (on IMAP_PORT, and IMAPS on IMAPS_PORT
# when TLS is on and it is set), with Trash and Junk folders made on first use
# and named by their special use; IMAP_CAPABILITY, when set, is what IMAP
# offers after the login (to play a server without MOVE or UIDPLUS).
set -euo pipefail
cmd=${1:?command}; dir=${2:?folder}
# Absolute, so that the config named on dovecot's command line can be matched at stop.
dir=$(realpath -m -- "$dir")

# True when pid $1 is a dovecot process running this folder's config: the pid
# file alone may be stale, and the number may belong to another process by now.
ours() {
  local pid=$1 args=()
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  mapfile -d '' -t args 2>/dev/null <"/proc/$pid/cmdline" || return 1
  [ "${#args[@]}" -gt 0 ] && [ "$(basename -- "${args[0]}")" = dovecot ] || return 1
  local i
  for ((i = 1; i + 1 < ${#args[@]}; i++)); do
    [ "${args[i]}" = -c ] && [ "${args[i + 1]}" = "$dir/dovecot.conf" ] && return 0
  done
  return 1
}

case "$cmd" in
start)
  port=${3:?port}; shift 3
  mkdir -p "$dir/mail" "$dir/base" "$dir/state"
  chmod 755 "$dir"
  d=$dir
  while [ "$d" != "/" ]; do chmod o+x "$d" 2>/dev/null || true; d=$(dirname "$d"); done
  # The passwords: made unreadable to others before anything is written.
  rm -f "$dir/users"
  (umask 077 && : >"$dir/users")
  chgrp dovecot "$dir/users"
  chmod 0640 "$dir/users"
  for up in "$@"; do
    user=${up%%:*}; pass=${up#*:}
    echo "$user:{PLAIN}$pass" >> "$dir/users"
    mkdir -p "$dir/mail/$user/new" "$dir/mail/$user/cur" "$dir/mail/$user/tmp"
  done
  chown -R nobody:nogroup "$dir/mail"
  if [ -n "${SSL_CERT:-}" ]; then
    ssl="ssl = required
ssl_cert = <$SSL_CERT
ssl_key = <$SSL_KEY
disable_plaintext_auth = yes"
    pop3s="inet_listener pop3s {
    address = 127.0.0.1
    port = ${POP3S_PORT:?POP3S_PORT}
    ssl = yes
  }"
  else
    ssl="ssl = no
disable_plaintext_auth = no"
    pop3s=""
  fi
  protocols=pop3
  imap=""
  if [ -n "${IMAP_PORT:-}" ]; then
    protocols="pop3 imap"
    imaps=""
    if [ -n "${SSL_CERT:-}" ] && [ -n "${IMAPS_PORT:-}" ]; then
      imaps="inet_listener imaps {
    address = 127.0.0.1
    port = $IMAPS_PORT
    ssl = yes
  }"
    fi
    capability=""
    if [ -n "${IMAP_CAPABILITY:-}" ]; then
      capability="protocol imap {
  imap_capability = $IMAP_CAPABILITY
}"
    fi
    imap="$capability
service imap-login {
  inet_listener imap {
    address = 127.0.0.1
    port = $IMAP_PORT
  }
  $imaps
}
namespace inbox {
  inbox = yes
  mailbox Trash {
    special_use = \\Trash
    auto = create
  }
  mailbox Junk {
    special_use = \\Junk
    auto = create
  }
}"
  fi
  mechanisms="plain apop"
  passdb="passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/users
}"
  if [ -n "${OAUTH2_INTROSPECT_URL:-}" ]; then
    mechanisms=${OAUTH2_MECHANISMS:-xoauth2 oauthbearer}
    printf '%s\n' "introspection_mode = post" "introspection_url = $OAUTH2_INTROSPECT_URL" \
      "username_attribute = username" "active_attribute = active" "active_value = true" > "$dir/oauth2.conf"
    chmod 0644 "$dir/oauth2.conf"
    passdb="passdb {
  driver = oauth2
  mechanisms = $mechanisms
  args = $dir/oauth2.conf
}"
  fi
  cat > "$dir/dovecot.conf" <<CONF
protocols = $protocols
listen = 127.0.0.1
base_dir = $dir/base
state_dir = $dir/state
log_path = $dir/dovecot.log
$ssl
auth_mechanisms = $mechanisms
auth_failure_delay = 0
auth_debug = ${AUTH_DEBUG:-no}
default_internal_user = dovecot
default_internal_group = dovecot
default_login_user = dovenull
first_valid_uid = 1
mail_location = maildir:$dir/mail/%u
pop3_uidl_format = %08Xu%08Xv
service pop3-login {
  inet_listener pop3 {
    address = 127.0.0.1
    port = $port
  }
  $pop3s
}
$imap
$passdb
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$dir/mail/%u
}
CONF
  dovecot -F -c "$dir/dovecot.conf" > "$dir/stdout.log" 2>&1 &
  echo $! > "$dir/pid"
  for _ in $(seq 1 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null &&
       { [ -z "${IMAP_PORT:-}" ] || (exec 3<>"/dev/tcp/127.0.0.1/$IMAP_PORT") 2>/dev/null; }; then exit 0; fi
    sleep 0.1
  done
  echo "dovecot did not start; see $dir/dovecot.log" >&2
  cat "$dir/stdout.log" "$dir/dovecot.log" >&2 2>/dev/null || true
  exit 1
  ;;
seed)
  user=${3:?user}; shift 3
  i=0
  for f in "$@"; do
    i=$((i + 1))
    cp "$f" "$dir/mail/$user/new/$(date +%s).$(printf %06d "$i").seed"
  done
  chown -R nobody:nogroup "$dir/mail/$user"
  ;;
stop)
  [ -f "$dir/pid" ] || exit 0
  pid=$(head -c 32 "$dir/pid")
  if ! ours "$pid"; then
    if [[ $pid =~ ^[0-9]+$ ]] && kill -0 "$pid" 2>/dev/null; then
      echo "pid $pid in $dir/pid is not the dovecot of $dir; left running" >&2
      exit 1
    fi
    exit 0  # already gone
  fi
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || exit 0; sleep 0.1; done
  ! ours "$pid" || kill -9 "$pid" 2>/dev/null || true
  ;;
*) echo "unknown command $cmd" >&2; exit 2 ;;
esac
