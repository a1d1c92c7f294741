#!/usr/bin/env bash
# ELF files of both classes and byte orders, linked by the cross compilers:
# signed in place where the linker script reserves the trailer, and signed
# into .bin and .hex otherwise; each holds exactly the bytes binsign gives
# the flat image that the toolchain's own objcopy makes of the ELF.
#
#   elf_cases.sh BINSIGN BINSIGN_IMAGE BINSIGN_VERIFY
#
# Exit status 77 (skipped) when none of the cross compilers is installed.
set -euo pipefail
binsign=$1
image_tool=$2
verifier=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*"
  exit 1
}

# NAME  COMPILER  FLAGS  OBJCOPY  MARKER-WORD
toolchains=(
  "elf32-little arm-none-eabi-gcc -mthumb arm-none-eabi-objcopy 0x454E4400"
  "elf32-big arm-none-eabi-gcc -mbig-endian arm-none-eabi-objcopy 0x00444E45"
  "elf64-little aarch64-linux-gnu-gcc - aarch64-linux-gnu-objcopy 0x454E4400"
  "elf64-big s390x-linux-gnu-gcc - s390x-linux-gnu-objcopy 0x00444E45"
)

python3 - "$work/image.c" <<'PY'
import sys
data = ", ".join(str((i * 31 + 7) & 255) for i in range(4000))
open(sys.argv[1], "w").write(
    "const unsigned char image[4000] __attribute__((section(\".image\"), used)) = {%s};\n" % data)
PY

# A key, where the tools have key support.
key=
if ! "$image_tool" --key "$work/none.pem" "$work/none.bin" 2>&1 | grep -q "no key support"; then
  key=$work/key.pem
  openssl genpkey -algorithm ed25519 -out "$key" 2>/dev/null
  chmod 600 "$key"
  openssl pkey -in "$key" -pubout -out "$work/key.pub.pem"
fi

ran=0
for entry in "${toolchains[@]}"; do
  read -r name cc flags objcopy marker <<<"$entry"
  if ! command -v "$cc" >/dev/null || ! command -v "$objcopy" >/dev/null; then
    echo "== $name: $cc not installed, skipped"
    continue
  fi
  [ "$flags" = - ] && flags=
  echo "== $name ($cc)"
  dir=$work/$name
  mkdir -p "$dir"
  # The image, then the trailer's room; a second script without it.
  cat >"$dir/reserved.ld" <<LD
SECTIONS {
  . = 0x08000000;
  .image : { KEEP(*(.image)) }
  .signature : { LONG($marker); . += 32; }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
LD
  grep -v signature "$dir/reserved.ld" >"$dir/plain.ld"
  # With a key: the keyed block's 244 zero bytes before the trailer's room.
  sed "s/LONG($marker)/. += 244; LONG($marker)/" "$dir/reserved.ld" >"$dir/keyed.ld"
  for script in reserved plain keyed; do
    # shellcheck disable=SC2086
    "$cc" $flags -ffreestanding -nostdlib -nostartfiles -static -Wl,--build-id=none -Wl,-e,0x08000011 \
      -T "$dir/$script.ld" -o "$dir/$script.elf" "$work/image.c"
    "$objcopy" -O binary --gap-fill 0xff "$dir/$script.elf" "$dir/$script.flat.bin"
    cp "$dir/$script.flat.bin" "$dir/$script.expected.bin"
    "$binsign" "$dir/$script.expected.bin" >/dev/null
  done
  class=$(od -An -tu1 -j4 -N2 "$dir/reserved.elf" | tr -s ' ')
  case $name in
    elf32-little) [ "$class" = " 1 1" ] || fail "$name: class and data bytes are$class" ;;
    elf32-big) [ "$class" = " 1 2" ] || fail "$name: class and data bytes are$class" ;;
    elf64-little) [ "$class" = " 2 1" ] || fail "$name: class and data bytes are$class" ;;
    elf64-big) [ "$class" = " 2 2" ] || fail "$name: class and data bytes are$class" ;;
  esac

  # In place: the length field and trailer land inside the segment.
  cp "$dir/reserved.elf" "$dir/signed.elf"
  "$image_tool" "$dir/signed.elf" | grep -q ": signed elf at 0x08000000, 4036 bytes, SHA-1 " ||
    fail "$name: no signed line"
  [ "$(stat -c %s "$dir/signed.elf")" = "$(stat -c %s "$dir/reserved.elf")" ] ||
    fail "$name: the ELF changed size"
  "$objcopy" -O binary --gap-fill 0xff "$dir/signed.elf" "$dir/signed.flat.bin"
  cmp "$dir/signed.flat.bin" "$dir/reserved.expected.bin" || fail "$name: in place differs from binsign"
  "$verifier" "$dir/signed.elf" >/dev/null || fail "$name: the signed ELF does not verify"
  cp "$dir/signed.elf" "$dir/again.elf"
  "$image_tool" -q "$dir/again.elf"
  cmp "$dir/again.elf" "$dir/signed.elf" || fail "$name: signing twice changed the ELF"

  # Without the reserved room: refused in place with how to reserve it, and
  # signed into a .bin and a .hex.
  cp "$dir/plain.elf" "$dir/unreserved.elf"
  if "$image_tool" "$dir/unreserved.elf" 2>"$dir/err"; then fail "$name: signed without room"; fi
  grep -q "no room for the trailer.*LONG(0x454E4400)" "$dir/err" || { cat "$dir/err"; fail "$name: no hint"; }
  cmp "$dir/unreserved.elf" "$dir/plain.elf" || fail "$name: a refused ELF changed"
  "$image_tool" -q "$dir/plain.elf" -o "$dir/plain.signed.bin"
  cmp "$dir/plain.signed.bin" "$dir/plain.expected.bin" || fail "$name: the .bin differs from binsign"
  "$image_tool" -q "$dir/plain.elf" -o "$dir/plain.signed.hex"
  objcopy -I ihex -O binary --gap-fill 0xff "$dir/plain.signed.hex" "$dir/hex.flat.bin"
  cmp "$dir/hex.flat.bin" "$dir/plain.expected.bin" || fail "$name: the .hex differs from binsign"
  "$verifier" "$dir/plain.signed.hex" >/dev/null || fail "$name: the .hex does not verify"
  # The entry point is the start address record, as the toolchain's objcopy
  # writes it (a 64-bit e_entry in ELF64).
  "$objcopy" -O ihex "$dir/plain.elf" "$dir/plain.objcopy.hex"
  want=$(grep '^:04000005' "$dir/plain.objcopy.hex" | tr -d '\r')
  got=$(grep '^:04000005' "$dir/plain.signed.hex" | tr -d '\r' || true)
  [ -n "$want" ] && [ "$got" = "$want" ] ||
    fail "$name: start record '$got', objcopy writes '$want'"
  if [ -n "$key" ]; then
    # Signed in place with a key, the ELF keeps its size and flattens to the
    # keyed image of the same 4000 bytes signed as a raw binary.
    head -c 4000 "$dir/keyed.flat.bin" >"$dir/keyed.raw.bin"
    "$image_tool" -q --key "$key" "$dir/keyed.raw.bin"
    cp "$dir/keyed.elf" "$dir/keyed.signed.elf"
    "$image_tool" -q --key "$key" "$dir/keyed.signed.elf"
    [ "$(stat -c %s "$dir/keyed.signed.elf")" = "$(stat -c %s "$dir/keyed.elf")" ] ||
      fail "$name: the keyed ELF changed size"
    "$objcopy" -O binary --gap-fill 0xff "$dir/keyed.signed.elf" "$dir/keyed.signed.bin"
    cmp "$dir/keyed.signed.bin" "$dir/keyed.raw.bin" || fail "$name: the keyed ELF differs"
    "$verifier" --public-key "$work/key.pub.pem" "$dir/keyed.signed.elf" >/dev/null ||
      fail "$name: the keyed ELF does not verify"
  fi
  ran=$((ran + 1))
done
[ "$ran" -gt 0 ] || exit 77
echo "$ran ELF kinds signed like binsign"
