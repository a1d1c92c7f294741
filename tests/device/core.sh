#!/usr/bin/env bash
# Builds the device-side check library for one core as a bootloader would
# (-Os, freestanding, no C library), boots it on the emulated board with a
# signed slot and with each kind of damage, and measures it: library text,
# deepest stack, and instructions per byte of binsign_check_memory over a
# 64 KiB image (every instruction the emulator executes is counted, and a
# 1 KiB image's count subtracted). Fails on a wrong status, or on text or
# stack above the budget; the instructions per byte are printed beside the
# core's budget, and with --enforce-speed a figure above it fails too.
#
#   core.sh CORE [--enforce-speed]      CORE: m0 m3 m4 m7 m33 rv32
#
# Prints one line of figures.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
core=$1
enforce_speed=${2:-}
area=$((0x20000))
tools=arm-none-eabi-
qemu=(qemu-system-arm -nographic -monitor none -serial none)
case $core in
  m0) flags=(-mcpu=cortex-m0 -mthumb) ld=microbit.ld qemu+=(-M microbit) area_at=0x00010000
      budget_ipb=48 ;;
  m3) flags=(-mcpu=cortex-m3 -mthumb) ld=mps2.ld qemu+=(-M mps2-an385) area_at=0x00100000
      budget_ipb=24 ;;
  m4) flags=(-mcpu=cortex-m4 -mthumb) ld=mps2.ld qemu+=(-M mps2-an386) area_at=0x00100000
      budget_ipb=24 ;;
  m7) flags=(-mcpu=cortex-m7 -mthumb) ld=mps2.ld qemu+=(-M mps2-an500) area_at=0x00100000
      budget_ipb=24 ;;
  m33) flags=(-mcpu=cortex-m33 -mthumb) ld=an505.ld qemu+=(-M mps2-an505) area_at=0x10100000
       budget_ipb=24 ;;
  rv32) flags=(-march=rv32imc -mabi=ilp32) ld=virt.ld tools=riscv64-unknown-elf-
        qemu=(qemu-system-riscv32 -nographic -monitor none -serial none -M virt -bios none)
        area_at=0x80100000 budget_ipb=48 ;;
  *) echo "unknown core $core" >&2; exit 2 ;;
esac
budget_text=2048
qemu+=(-semihosting-config enable=on,target=native)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cflags=("${flags[@]}" -std=c99 -Os -ffreestanding -Wall -Wextra -Wpedantic -Werror
  -I"$root/include")
objects=()
for source in "$root"/src/check/*.c; do
  object=$work/$(basename "${source%.c}").o
  "${tools}gcc" "${cflags[@]}" -fstack-usage -fcallgraph-info=su -c "$source" -o "$object"
  objects+=("$object")
done
budgets=$(python3 "$root/cmake/check_budget.py" --text "$budget_text" --stack 512 --tools "$tools" \
  "${objects[@]}" 2>&1) || { echo "$core: $budgets"; exit 1; }
text=$(sed -n 's/^check library: text \([0-9]*\) bytes.*/\1/p' <<<"$budgets")
stack=$(sed -n 's/^check library: deepest stack \([0-9]*\) bytes.*/\1/p' <<<"$budgets")

start=start_arm.c
[ "$core" = rv32 ] && start=start_rv32.c
"${tools}gcc" "${cflags[@]}" -nostdlib -nostartfiles -Wl,--gc-sections -T "$here/$ld" -L "$here" \
  "$here/$start" "$here/device_main.c" "${objects[@]}" -lgcc -o "$work/device.elf"

# boot CASE LENGTH: the check's status as the board's exit status.
boot() {
  python3 "$here/make_image.py" "$1" "$2" "$area" "$work/slot.bin"
  local status=0
  timeout 60 "${qemu[@]}" -kernel "$work/device.elf" \
    -device loader,file="$work/slot.bin",addr="$area_at" >/dev/null 2>&1 || status=$?
  echo "$status"
}
failures=0
for expected in signed:0 unsigned:2 erased:2 length-beyond-area:2 marker-damaged:3 \
  payload-flipped:4 digest-flipped:4 fill-set:5; do
  name=${expected%:*}
  got=$(boot "$name" 65536)
  if [ "$got" != "${expected#*:}" ]; then
    echo "$core: $name: status $got, expected ${expected#*:}"
    failures=$((failures + 1))
  fi
done

# Every executed instruction, one a line in the emulator's trace.
count() {
  python3 "$here/make_image.py" signed "$1" "$area" "$work/slot.bin"
  mkfifo "$work/trace"
  grep -c '^Trace' <"$work/trace" >"$work/count" &
  timeout 300 "${qemu[@]}" -kernel "$work/device.elf" -singlestep -d exec,nochain \
    -D "$work/trace" -device loader,file="$work/slot.bin",addr="$area_at" >/dev/null 2>&1 || true
  wait
  rm "$work/trace"
  cat "$work/count"
}
large=$(count 65536)
small_count=$(count 1024)
ipb=$(python3 -c "print(f'{($large - $small_count) / (65536 - 1024):.1f}')")
echo "$core: text $text B (budget $budget_text), stack $stack B (budget 512)," \
  "$ipb instructions/byte (budget $budget_ipb), statuses $((8 - failures)) of 8 right"
if ! python3 -c "import sys; sys.exit(0 if $ipb <= $budget_ipb else 1)" &&
  [ "$enforce_speed" = --enforce-speed ]; then
  echo "$core: $ipb instructions/byte is above the budget of $budget_ipb"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
