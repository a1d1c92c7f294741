#!/usr/bin/env bash
# Boots an image on the emulated mps2-an385 board (Cortex-M3):
#
#   run.sh BOOTLOADER_ELF APPLICATION_IMAGE
#
# The bootloader goes at the start of flash. A raw image goes into the slot
# (address and size from the bootloader's binsign_slot_start and
# binsign_slot_size symbols), and the rest of the slot reads 0xFF, as
# erased flash does. An Intel HEX or ELF image is loaded at the addresses
# it names. Prints what the board prints (its semihosting output)
# on standard output. Exit status:
#   0        the bootloader accepted the image and the application ran
#   3        the application ran and failed (it exits 3 on a fault)
#   12..15   the bootloader refused the image (see bootloader.c)
#   2        a wrong call: a missing argument, bootloader or image, no nm or
#            qemu-system-arm, an ELF without the slot symbols, an image
#            larger than the slot; or the bootloader itself faulted
#   124      the board ran past RUN_TIMEOUT seconds (default 10)
#   1        QEMU itself failed
set -euo pipefail
fail() {
  echo "run.sh: $*" >&2
  exit 2
}
[ $# -eq 2 ] || fail "usage: run.sh BOOTLOADER_ELF APPLICATION_IMAGE"
bootloader=$1
image=$2
nm=${NM:-arm-none-eabi-nm}
[ -f "$bootloader" ] || fail "no bootloader at $bootloader"
[ -f "$image" ] || fail "no image at $image"
command -v "$nm" >/dev/null || fail "$nm not found (set NM, or install binutils-arm-none-eabi)"
command -v qemu-system-arm >/dev/null || fail "qemu-system-arm not found"
[ "$(head -c 4 "$bootloader" | od -An -c | tr -d ' ')" = 177ELF ] ||
  fail "$bootloader is not an ELF file"
symbols=$("$nm" "$bootloader" 2>/dev/null) || fail "$nm cannot read $bootloader"
symbol() {
  awk -v name="$1" '$3 == name { print $1 }' <<<"$symbols"
}
start=$(symbol binsign_slot_start)
size_hex=$(symbol binsign_slot_size)
[ -n "$start" ] && [ -n "$size_hex" ] ||
  fail "$bootloader has no binsign_slot_start and binsign_slot_size symbols"
size=$((16#$size_hex))
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
case $(head -c 4 "$image" | od -An -c | tr -d ' ') in
  :*|177ELF)
    # QEMU's generic loader reads Intel HEX and ELF at their own addresses.
    load=(-device loader,file="$image")
    ;;
  *)
    image_size=$(stat -c %s "$image")
    [ "$image_size" -le "$size" ] || fail "$image is $image_size bytes, the slot $size"
    cp "$image" "$work/slot.bin"
    head -c $((size - image_size)) /dev/zero | tr '\0' '\377' >>"$work/slot.bin"
    load=(-device loader,file="$work/slot.bin",addr=0x"$start")
    ;;
esac
status=0
timeout "${RUN_TIMEOUT:-10}" qemu-system-arm -M mps2-an385 -nographic -monitor none -serial none \
  -semihosting-config enable=on,target=native \
  -kernel "$bootloader" "${load[@]}" 2>&1 || status=$?
exit "$status"
