#!/usr/bin/env bash
# Boots an image on the emulated mps2-an385 board (Cortex-M3):
#
#   run.sh BOOTLOADER_ELF APPLICATION_IMAGE
#
# The bootloader goes at the start of flash; the image goes into the slot
# (address and size from the bootloader's binsign_slot_start and
# binsign_slot_size symbols), and the rest of the slot reads 0xFF, as
# erased flash does. Prints what the board prints (its semihosting output)
# on standard output and exits with the emulated program's status: 0 when
# the application ran, the bootloader's refusal status (12 to 15, see
# bootloader.c) otherwise, 124 when the board runs past RUN_TIMEOUT seconds
# (default 10), 2 for a wrong call.
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: run.sh BOOTLOADER_ELF APPLICATION_IMAGE" >&2
  exit 2
fi
bootloader=$1
image=$2
symbol() {
  "${NM:-arm-none-eabi-nm}" "$bootloader" | awk -v name="$1" '$3 == name { print $1 }'
}
start=$(symbol binsign_slot_start)
size=$((16#$(symbol binsign_slot_size)))
image_size=$(stat -c %s "$image")
if [ "$image_size" -gt "$size" ]; then
  echo "run.sh: $image is $image_size bytes, the slot $size" >&2
  exit 2
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$image" "$work/slot.bin"
head -c $((size - image_size)) /dev/zero | tr '\0' '\377' >>"$work/slot.bin"
status=0
timeout "${RUN_TIMEOUT:-10}" qemu-system-arm -M mps2-an385 -nographic -monitor none -serial none \
  -semihosting-config enable=on,target=native \
  -kernel "$bootloader" -device loader,file="$work/slot.bin",addr=0x"$start" 2>&1 || status=$?
exit "$status"
