#!/usr/bin/env bash
# Sets up, builds and opens the program (working directory: the folder it is started from,
# or $SARAKIYO_DIR, where the list files are read and del_pop_log.txt is written).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh"
cd "${SARAKIYO_DIR:-$PWD}"
exec "$root/build/src/sarakiyo"
