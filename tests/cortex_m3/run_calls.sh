#!/usr/bin/env bash
# The example's run.sh on wrong calls: each exits 2 with its own message
# and never starts the board.
#
#   run_calls.sh RUN_SH EXAMPLE_BUILD_DIR
set -euo pipefail
run=$1
example=$2
signed=$example/application.signed.bin
failures=0
# expect NAME PATTERN [ENV...] -- ARGS...
expect() {
  local name=$1 pattern=$2
  shift 2
  local settings=()
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  local status=0 err
  err=$(env "${settings[@]}" bash "$run" "$@" 2>&1 >/dev/null) || status=$?
  if [ "$status" -ne 2 ] || ! grep -q "$pattern" <<<"$err"; then
    echo "FAIL: $name: status $status, said: $err"
    failures=$((failures + 1))
  else
    echo "ok: $name: $err"
  fi
}
expect "no arguments" "usage:" --
expect "missing bootloader" "no bootloader" -- "$example/missing.elf" "$signed"
expect "missing image" "no image" -- "$example/bootloader.elf" "$example/missing.bin"
expect "no nm" "not found" NM=/nonexistent/nm -- "$example/bootloader.elf" "$signed"
expect "not an ELF" "is not an ELF" -- "$signed" "$signed"
# An object of the check library: an ELF file without the slot's symbols.
object=$(find "$example" -name 'check.c.o*' | head -n 1)
expect "no slot symbols" "no binsign_slot_start" -- "$object" "$signed"
[ "$failures" -eq 0 ]
