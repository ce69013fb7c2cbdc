#!/bin/sh
# Runs a command in a private D-Bus session whose org.freedesktop.secrets is
# held by a service that never answers (silent_secret_service.py):
#   silent_keyring.sh COMMAND [ARG...]
# Needs SARAKIYO_EMPTY_BUS_CONFIG (set by private_keyring.sh).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
exec dbus-run-session --config-file="$SARAKIYO_EMPTY_BUS_CONFIG" -- sh -c '
  "$0/silent_secret_service.py" &
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "silent_keyring.sh: the silent service did not take its name" >&2; exit 1; }
    sleep 0.1
  done
  exec "$@"' "$here" "$@"
