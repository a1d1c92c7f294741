#!/usr/bin/env bash
# Builds the libFuzzer harnesses and runs each for a bounded time from the
# seeds in fuzz/corpus, two at a time; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-40}
cmake --workflow --preset fuzz >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# run HARNESS: one harness for its time; its report, or its failure.
run() {
  local harness=$1 seeds=fuzz/corpus/${1%_fuzz} runs
  mkdir -p "$work/$harness"
  if ! build/fuzz/fuzz/$harness -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/$harness-" "$work/$harness" "$seeds" 2>"$work/$harness.log"; then
    tail -40 "$work/$harness.log"
    echo "$harness found a failure"
    return 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$harness.log")
  echo "$harness: $runs executions in ${seconds}s, no findings"
}
# Two at a time, one a core.
export -f run
export seconds work
harnesses=(sha1_fuzz sign_fuzz check_fuzz formats_fuzz)
# The keyed block's harness where the build has keys.
[ -x build/fuzz/fuzz/keyed_fuzz ] && harnesses+=(keyed_fuzz)
[ -x build/fuzz/fuzz/check_keyed_fuzz ] && harnesses+=(check_keyed_fuzz)
printf '%s\n' "${harnesses[@]}" | xargs -P 2 -I{} bash -c 'run {}'
