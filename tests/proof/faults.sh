#!/usr/bin/env bash
# Shows that the proof catches real faults: each one-line change below is
# made to a copy of the tree, and run.sh (at smaller bounds, for time) must
# fail on it. Prints, per fault, the alarms and unproved goals it gave.
#
#   tests/proof/faults.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bounds=(-DMEMORY_MAX=80 -DREAD_MAX=80 -DBUFFER_MAX=66)

# name|line to find in src/check/check.c|what it becomes
faults=(
  "the length bound relaxed by 4|length > area_size) {|length > area_size + 4u) {"
  "the fill loop skipping its last byte|i < BINSIGN_FILL_SIZE; ++i) fill_differs|i < BINSIGN_FILL_SIZE - 1; ++i) fill_differs"
  "the signed length written before the verdict|  status = Verdict(bytes, digest);|  if (signed_length != NULL) *signed_length = length; status = Verdict(bytes, digest);"
  "an engine call after a failed update|    if (failed != 0) return failed;|    (void)failed;"
)

status=0
for fault in "${faults[@]}"; do
  IFS='|' read -r name from to <<<"$fault"
  copy=$work/tree
  rm -rf "$copy"
  mkdir -p "$copy"
  cp -r "$root/include" "$root/src" "$root/tests" "$copy/"
  python3 - "$copy/src/check/check.c" "$from" "$to" <<'EOF'
import sys
path, old, new = sys.argv[1:]
text = open(path).read()
if text.count(old) != 1:
    sys.exit(f"the line to change is not there once: {old!r}")
open(path, "w").write(text.replace(old, new))
EOF
  echo "== $name"
  if bash "$copy/tests/proof/run.sh" "${bounds[@]}" >"$work/log" 2>&1; then
    echo "NOT CAUGHT"
    status=1
  fi
  grep -E '^  (alarm|not shown):|^\[wp\] \[Failed\]|^  \[wp\] \[|^eva:|^wp:' "$work/log" | sort -u | head -12
done
exit "$status"
