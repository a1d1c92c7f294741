#!/usr/bin/env bash
# The device-side check library on every common microcontroller core, on
# its emulated board, in its default and its small build: built as a
# bootloader builds it, a signed slot and each kind of damage booted (the
# check's status is the board's exit status), its SHA-1 compared with the
# host's, and text, stack and instructions per byte held to their budgets.
# Two cores at a time.
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
printf '%s\n' m0 m3 m4 m7 m33 rv32 |
  xargs -P 2 -I{} sh -c 'bash tests/device/core.sh {} --enforce-speed >"$0/{}.log" 2>&1 || echo {} >>"$0/failed"' "$work"
for core in m0 m3 m4 m7 m33 rv32; do cat "$work/$core.log"; done
# The docs' tables give these figures: they must be the ones just measured.
python3 .ci/check_device_docs.py docs/device.md "$work"/*.log || status=1
if [ -s "$work/failed" ]; then
  echo "failed: $(tr '\n' ' ' <"$work/failed")"
  status=1
fi
exit "$status"
