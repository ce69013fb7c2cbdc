#!/usr/bin/env bash
# Runs one fuzz target for a number of seconds from its seed corpus.
#   fuzz/run.sh BINARY SEEDS_DIR SECONDS [more libFuzzer flags]
# New inputs go to a scratch corpus (FUZZ_WORK, or a temporary folder), never
# into the seeds; a crash leaves its input in FUZZ_ARTIFACTS (default: the
# scratch folder) and fails the run. The last line shows executions and coverage.
set -euo pipefail
bin=${1:?fuzz target}; seeds=${2:?seed folder}; seconds=${3:?seconds}; shift 3
work=${FUZZ_WORK:-$(mktemp -d)}
artifacts=${FUZZ_ARTIFACTS:-$work}
mkdir -p "$work/corpus" "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
"$bin" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2560 -print_final_stats=1 \
  -artifact_prefix="$artifacts/" "$@" "$work/corpus" "$seeds" >"$work/log" 2>&1 || status=$?
grep -E '^#[0-9]+.*(DONE|pulse)|stat::number_of_executed_units|cov:' "$work/log" | tail -n 2
if [ "$status" -ne 0 ]; then
  echo "fuzz: $(basename "$bin") failed (status $status); log and input in $work" >&2
  tail -n 60 "$work/log" >&2
  exit "$status"
fi
[ -n "${FUZZ_WORK:-}" ] || rm -rf "$work"
