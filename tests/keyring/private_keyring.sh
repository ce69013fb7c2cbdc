#!/bin/sh
# Runs a command in a private D-Bus session with a desktop keyring of its own:
#   private_keyring.sh COMMAND [ARG...]
# HOME and the XDG folders point into a fresh temporary folder; the bus knows
# no activatable services, so nothing of the machine's desktop is started or
# touched. gnome-keyring-daemon serves org.freedesktop.secrets there, its
# login collection made and unlocked with a throwaway password.
# Inside, SARAKIYO_EMPTY_BUS_CONFIG names a bus configuration for a second
# private session with no keyring on it.
# Fails (never skips) when dbus-run-session or gnome-keyring-daemon is missing.
set -eu
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 || {
    echo "private_keyring.sh: $tool is missing (scripts/setup.sh installs it)" >&2
    exit 1
  }
done
[ $# -gt 0 ] || { echo "usage: private_keyring.sh COMMAND [ARG...]" >&2; exit 2; }

dir=$(mktemp -d "${TMPDIR:-/tmp}/sarakiyo_keyring.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/runtime"
chmod 700 "$dir/runtime"
bus_config="$(cd "$(dirname "$0")/../support" && pwd)/private_bus.conf"

export HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" XDG_DATA_HOME="$dir/home/.local/share" \
  XDG_CONFIG_HOME="$dir/home/.config" XDG_CACHE_HOME="$dir/home/.cache" SARAKIYO_EMPTY_BUS_CONFIG="$bus_config"
unset DISPLAY WAYLAND_DISPLAY GNOME_KEYRING_CONTROL 2>/dev/null || true

# Inside the session: the keyring up and answering before the command runs.
# The daemon leaves when the session's bus goes.
dbus-run-session --config-file="$bus_config" -- sh -c '
  printf %s "throwaway-unlock" | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null || {
    echo "private_keyring.sh: gnome-keyring-daemon did not start" >&2; exit 1; }
  i=0
  until dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.Secret.Service.ReadAlias string:default 2>/dev/null | grep -q collection/login; do
    i=$((i + 1))
    [ $i -lt 100 ] || { echo "private_keyring.sh: the keyring did not answer" >&2; exit 1; }
    sleep 0.1
  done
  exec "$@"' sh "$@"
