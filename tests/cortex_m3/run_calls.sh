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
expect "one argument" "usage:" -- "$example/bootloader.elf"
expect "missing bootloader" "no bootloader" -- "$example/missing.elf" "$signed"
expect "missing image" "no image" -- "$example/bootloader.elf" "$example/missing.bin"
expect "no nm" "not found" NM=/nonexistent/nm -- "$example/bootloader.elf" "$signed"
expect "not an ELF" "is not an ELF" -- "$signed" "$signed"
# An object of the check library: an ELF file without the slot's symbols.
object=$(find "$example" -name 'check.c.o*' | head -n 1)
expect "no slot symbols" "no binsign_slot_start" -- "$object" "$signed"
# An image larger than the slot: refused before anything is padded (a
# negative count would make the padding run without end).
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
slot_size=$((16#$(arm-none-eabi-nm "$example/bootloader.elf" | awk '$3 == "binsign_slot_size" { print $1 }')))
head -c $((slot_size + 1)) /dev/zero >"$work/too-large.bin"
expect "image larger than the slot" "the slot $slot_size" -- "$example/bootloader.elf" \
  "$work/too-large.bin"

# A board that runs past RUN_TIMEOUT ends with timeout's status 124, not a
# wrong-call 2. An application image whose reset vector points at an
# endless loop ("b ." at the first instruction) keeps the board busy; the
# bootloader refuses unsigned images, so it is signed first.
reset=$((16#$(arm-none-eabi-nm "$example/application.elf" | awk '$3 == "reset_handler" { print $1 }')))
cp "$example/application.bin" "$work/hang.bin"
python3 - "$work/hang.bin" $(((reset & ~1) - 0x10000)) <<'PY'
import sys
path, at = sys.argv[1], int(sys.argv[2])
image = bytearray(open(path, "rb").read())
image[at:at + 2] = b"\xfe\xe7"  # b . (Thumb)
open(path, "wb").write(image)
PY
"$example/../prefix/bin/binsign" "$work/hang.bin" >/dev/null
status=0
RUN_TIMEOUT=1 bash "$run" "$example/bootloader.elf" "$work/hang.bin" >/dev/null 2>&1 ||
  status=$?
if [ "$status" -ne 124 ]; then
  echo "FAIL: past RUN_TIMEOUT: status $status, not 124"
  failures=$((failures + 1))
else
  echo "ok: past RUN_TIMEOUT: 124"
fi
[ "$failures" -eq 0 ]
