#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each, LANES targets at a time, and prints
# one summary line per target (executions, coverage, features, corpus).
#   fuzz/run_all.sh BUILD_DIR SECONDS [LANES] [WORK_DIR]
# Each target keeps its grown corpus, log and any crash input in WORK_DIR/<target>.
# FUZZ_MODE=slow is passed on (see run.sh).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?build folder}; seconds=${2:?seconds}; lanes=${3:-1}; work=${4:-$(mktemp -d)}
targets=(jconvert_codes jconvert_codecs header_words address header_block reply subject_screening list_files
  date header_screening pop3_session header_strings imap_reader)
run_one() {
  local t=$1
  mkdir -p "$work/$t"
  if FUZZ_WORK="$work/$t" "$here/run.sh" "$build/fuzz/${t}_fuzz" "$here/corpus/$t" "$seconds" >"$work/$t/summary" 2>&1; then
    echo "$t ok: $(grep -E 'DONE|stat::number_of_executed_units' "$work/$t/summary" | tr '\n' ' ')"
  else
    echo "$t FAILED: see $work/$t"
  fi
}
status=0
for ((i = 0; i < ${#targets[@]}; i += lanes)); do
  pids=()
  for ((j = i; j < i + lanes && j < ${#targets[@]}; ++j)); do
    run_one "${targets[j]}" &
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p" || status=1; done
done
exit $status
