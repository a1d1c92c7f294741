#!/usr/bin/env bash
# The package's Make fragment in a plain-Make Cortex-M4 project, at -O0,
# -Os, -O2 and -O3, booted on the emulated mps2-an386 board: "ok" for the
# example's signed slot, "digest mismatch" for one flipped byte.
#
#   run.sh SOURCE_DIR PREFIX SIGNED_IMAGE
set -euo pipefail
source_dir=$1
prefix=$2
signed=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -f "$prefix/share/binsign/check/binsign-check.mk" ] || { echo "FAIL: no installed Make fragment"; exit 1; }

cp "$signed" "$work/signed.bin"
cp "$signed" "$work/flipped.bin"
byte=$(od -An -tu1 -j100 -N1 "$signed")
printf "\\$(printf %03o $((byte ^ 1)))" | dd of="$work/flipped.bin" bs=1 seek=100 conv=notrunc status=none

boot() {
  local elf=$1 image=$2 status=0
  timeout 10 qemu-system-arm -M mps2-an386 -nographic -monitor none -serial none \
    -semihosting-config enable=on,target=native -kernel "$elf" \
    -device loader,file="$image",addr=0x00010000 2>&1 || status=$?
  echo "status $status"
}

for opt in -O0 -Os -O2 -O3; do
  out=$work/build$opt
  make -s -f "$source_dir/tests/make_consumer/Makefile" PREFIX="$prefix" \
    EXAMPLE="$source_dir/examples/cortex-m3" OUT="$out" OPT="$opt"
  if arm-none-eabi-nm "$out/bootloader.elf" | grep -qwE 'memset|memcpy|__aeabi_[a-z0-9]+'; then
    echo "FAIL: $opt: the bootloader calls into a C or compiler library"
    exit 1
  fi
  result=$(boot "$out/bootloader.elf" "$work/signed.bin")
  grep -q "bootloader: slot check: ok" <<<"$result" || { echo "$result"; echo "FAIL: $opt: signed slot"; exit 1; }
  result=$(boot "$out/bootloader.elf" "$work/flipped.bin")
  grep -q "bootloader: slot check: digest mismatch" <<<"$result" && grep -q "status 14" <<<"$result" ||
    { echo "$result"; echo "FAIL: $opt: flipped byte"; exit 1; }
  echo "$opt: ok for the signed slot, digest mismatch for a flipped byte"
done

# The fragment's flags for Clang too (it has no such GCC-only flag as
# -fno-tree-loop-distribute-patterns): the bootloader's objects, warnings
# as errors, for the same core.
command -v clang >/dev/null || { echo "FAIL: clang is needed for the fragment's Clang build"; exit 1; }
make -s -f "$source_dir/tests/make_consumer/Makefile" PREFIX="$prefix" \
  EXAMPLE="$source_dir/examples/cortex-m3" OUT="$work/clang" OPT=-Os CC=clang \
  TARGET_FLAGS="--target=thumbv7em-none-eabi -mcpu=cortex-m4" objects ||
  { echo "FAIL: the fragment's flags do not build with Clang"; exit 1; }
echo "clang: the check's objects build"
