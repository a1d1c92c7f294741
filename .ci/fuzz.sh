#!/usr/bin/env bash
# Builds the libFuzzer harnesses and runs each for a bounded time from the
# seeds in fuzz/corpus; any finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-40}
cmake --workflow --preset fuzz >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for harness in sha1_fuzz sign_fuzz check_fuzz; do
  seeds=fuzz/corpus/${harness%_fuzz}
  mkdir -p "$work/$harness"
  build/fuzz/fuzz/$harness -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/$harness" "$seeds" 2>"$work/$harness.log" || {
    tail -40 "$work/$harness.log"
    echo "$harness found a failure"
    exit 1
  }
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$harness.log")
  echo "$harness: $runs executions in ${seconds}s, no findings"
done
