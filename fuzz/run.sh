#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds from its seed corpus.
#   fuzz/run.sh BINARY SEEDS_DIR SECONDS [more libFuzzer flags]
# FUZZ_MODE=slow looks for slowness instead of crashes: inputs up to 1 MiB,
# long repetitive seeds made for the target (fuzz/make_seeds.py --long), and a
# per-input limit of FUZZ_TIMEOUT seconds (default 10), so that a parser that
# scans again what it already scanned is a finding. Both modes use the
# target's dictionary of delimiters (fuzz/dict).
# New inputs go to a scratch corpus (FUZZ_WORK, or a temporary folder), never
# into the seeds; a crash leaves its input in FUZZ_ARTIFACTS (default: the
# scratch folder) and fails the run. The last line shows executions and coverage.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:?fuzz target}; seeds=${2:?seed folder}; seconds=${3:?seconds}; shift 3
work=${FUZZ_WORK:-$(mktemp -d)}
artifacts=${FUZZ_ARTIFACTS:-$work}
mkdir -p "$work/corpus" "$artifacts"
target=$(basename "$bin" _fuzz)
case $target in
  address) dict=address ;;
  date) dict=date ;;
  reply | pop3_session) dict=reply ;;
  imap_reader) dict=imap ;;
  list_files) dict=list_files ;;
  jconvert_* | header_strings) dict=jconvert ;;
  *) dict=header ;;
esac
flags=(-dict="$here/dict/$dict.dict")
dirs=("$work/corpus" "$seeds")
if [ "${FUZZ_MODE:-}" = slow ]; then
  python3 "$here/make_seeds.py" --long "$target" "$work/long"
  flags+=(-max_len=1048576 -len_control=0 -timeout="${FUZZ_TIMEOUT:-10}")
  dirs+=("$work/long")
else
  flags+=(-max_len=65536 -timeout=20)
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
"$bin" -max_total_time="$seconds" "${flags[@]}" -rss_limit_mb=2560 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "${dirs[@]}" >"$work/log" 2>&1 || status=$?
grep -E '^#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|cov:' "$work/log" | tail -n 2
if [ "$status" -ne 0 ]; then
  echo "fuzz: $target ${FUZZ_MODE:-normal} failed (status $status); log and input in $work" >&2
  tail -n 60 "$work/log" >&2
  exit "$status"
fi
[ -n "${FUZZ_WORK:-}" ] || rm -rf "$work"
