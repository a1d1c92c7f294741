#!/usr/bin/env bash
# Boots one variant of the example's signed image on the emulated board and
# checks the outcome: the application runs, or the bootloader refuses with
# the status of the damage's class and the application never runs.
#
#   board_case.sh CASE SOURCE_DIR EXAMPLE_BUILD_DIR BINSIGN
set -euo pipefail
case=$1
run="$2/examples/cortex-m3/run.sh"
example=$3
binsign=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
signed=$example/application.signed.bin
image=$work/image.bin
cp "$signed" "$image"
length=$(stat -c %s "$signed")
slot_size=$((16#$(arm-none-eabi-nm "$example/bootloader.elf" | awk '$3 == "binsign_slot_size" { print $1 }')))

# Sets the bytes at OFFSET to the hex string HEX (xor with the old byte when
# MODE is xor).
patch() {
  python3 - "$image" "$1" "$2" "${3:-set}" <<'PY'
import sys
path, offset, data, mode = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3]), sys.argv[4]
image = bytearray(open(path, "rb").read())
for i, b in enumerate(data):
    image[offset + i] = image[offset + i] ^ b if mode == "xor" else b
open(path, "wb").write(image)
PY
}
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }

expected=0
bootloader=$example/bootloader.elf
check_line="bootloader: slot check: ok"
prefix=$(dirname "$example")/prefix
# keyed_sign KEY COUNTER: the application signed with KEY at COUNTER.
keyed_sign() {
  "$prefix/bin/binsign-image" -q --key "$1" --security-counter "$2" "$example/application.bin" \
    -o "$image"
}
case $case in
  keyed-*)
    bootloader=$example/keyed_bootloader.elf
    check_line="bootloader: keyed check: ok"
    cp "$example/application.keyed.bin" "$image"
    ;;
esac
case $case in
  boots) ;;
  # The same signed image as the build's Intel HEX file and its ELF, signed
  # in place, each loaded at its own addresses.
  boots-hex) image=$example/application.signed.hex ;;
  boots-elf) image=$example/application.signed.elf ;;
  unsigned) cp "$example/application.bin" "$image"; expected=12 ;;
  payload-byte-flipped) patch 100 01 xor; expected=14 ;;
  digest-byte-flipped) patch $((length - 32 + 7)) 80 xor; expected=14 ;;
  fill-byte-set) patch $((length - 1)) 01; expected=15 ;;
  marker-damaged) patch $((length - 35)) 45; expected=13 ;;
  # L may reach the slot's end: the bound lets it through, and the marker
  # check refuses the erased bytes there. A bootloader with a stale, smaller
  # slot size would refuse it at the bound instead (12).
  length-slot-size) patch 32 "$(le32 "$slot_size")"; expected=13 ;;
  length-slot-plus-one) patch 32 "$(le32 $((slot_size + 1)))"; expected=12 ;;
  length-all-ones) patch 32 ffffffff; expected=12 ;;
  # The last byte is gone, so the slot's 0xFF stands in the fill.
  truncated-by-one) head -c $((length - 1)) "$signed" >"$image"; expected=15 ;;
  empty-slot) : >"$image"; expected=12 ;;
  resigned)
    cp "$signed" "$work/again.bin"
    "$binsign" "$work/again.bin" >/dev/null
    cmp "$signed" "$work/again.bin" || { echo "FAIL: re-signing changed the image"; exit 1; }
    cp "$work/again.bin" "$image"
    ;;
  # The bootloader that requires a signature from its store's key, at a
  # counter of at least 2 (the build signs at 3).
  keyed-boots) ;;
  keyed-signed-without-a-key) cp "$signed" "$image"; expected=20 ;;
  keyed-unsigned) cp "$example/application.bin" "$image"; expected=12 ;;
  keyed-another-key)
    "$prefix/bin/binsign-key" generate "$work/other.pem" >/dev/null
    keyed_sign "$work/other.pem" 3
    expected=22
    ;;
  keyed-lower-counter) keyed_sign "$example/example_key.pem" 1; expected=26 ;;
  keyed-payload-flipped) patch 100 01 xor; expected=14 ;;
  # A changed image signed again without a key keeps the block: the
  # trailer holds, the manifest's SHA-256 does not.
  keyed-changed-and-resigned) patch 100 01 xor; "$binsign" "$image" >/dev/null; expected=24 ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac

status=0
output=$(bash "$run" "$bootloader" "$image") || status=$?
echo "$output"
echo "board exit status: $status"
if [ "$status" -ne "$expected" ]; then
  echo "FAIL: expected exit status $expected"
  exit 1
fi
if [ "$expected" -eq 0 ]; then
  grep -qx "$check_line" <<<"$output" || { echo "FAIL: no check line"; exit 1; }
  grep -qx "application: hello, world" <<<"$output" || { echo "FAIL: the application did not run"; exit 1; }
else
  if grep -q "^application:" <<<"$output"; then
    echo "FAIL: the application ran from a refused slot"
    exit 1
  fi
  grep -qx "bootloader: refused, the application is not started" <<<"$output" ||
    { echo "FAIL: no refusal line"; exit 1; }
fi
