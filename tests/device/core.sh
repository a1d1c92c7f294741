#!/usr/bin/env bash
# Builds the device-side check library for one core as a bootloader would
# (-Os, freestanding, no C library), in its default and its size-first
# (BINSIGN_CHECK_SMALL) build. For each build: boots it on the emulated
# board with a signed slot and with each kind of damage (the check's status
# is the board's exit status), runs its SHA-1 over every length from 0 to
# 1100 at random split points against the host's, and measures it: library
# text, deepest stack, and instructions per byte of binsign_check_memory
# over a 64 KiB image (every instruction the emulator executes is counted,
# and a 1 KiB image's count subtracted). The SHA-1 is also run built at
# -O0, as a debug build of a bootloader builds it (on Thumb-2 with
# -mno-unaligned-access, with unaligned accesses trapped). Fails on a wrong status, a SHA-1
# that disagrees, or text or stack above the budget (text 2048 B, 1536 B
# for the small build; stack 512 B); the default build's instructions per
# byte are printed beside the core's budget, and with --enforce-speed a
# figure above it fails too. The keyed check (Ed25519, SHA-256, SHA-512)
# is built too: its verdicts and its field multiplication checked on the
# board, one verify's instructions held to the core's budget, its stack to
# 1536 B where the core meets it, its text printed beside its budget.
#
#   core.sh CORE [--enforce-speed]      CORE: m0 m3 m4 m7 m33 rv32
#
# Prints one line of figures per build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
core=$1
enforce_speed=${2:-}
area=$((0x20000))
tools=arm-none-eabi-
qemu=(qemu-system-arm -nographic -monitor none -serial none)
start=start_arm.c
# RV32's small build is above its text budget: printed, not yet held to it.
small_text_unmet=no
# The keyed check's text is above its budget on every core, and its stack
# on Cortex-M0: printed, not yet held to them. Its speed is held on all.
keyed_stack_unmet=no
# The HSS verifier's budgets are ARMv7-M's and ARMv8-M mainline's: held
# there (but its stack, 512 B, not met yet), printed elsewhere.
hss_held=no
case $core in
  m0) flags=(-mcpu=cortex-m0 -mthumb) ld=microbit.ld qemu+=(-M microbit) area_at=0x00010000
      budget_ipb=48 budget_verify=8000000 budget_sha256=75 budget_keyed_text=7168 keyed_stack_unmet=yes ;;
  m3) budget_verify=1200000 budget_sha256=34 budget_keyed_text=6144 hss_held=yes
      flags=(-mcpu=cortex-m3 -mthumb) ld=mps2.ld qemu+=(-M mps2-an385) area_at=0x00100000
      budget_ipb=24 ;;
  m4) budget_verify=1200000 budget_sha256=34 budget_keyed_text=6144 hss_held=yes
      flags=(-mcpu=cortex-m4 -mthumb) ld=mps2.ld qemu+=(-M mps2-an386) area_at=0x00100000
      budget_ipb=24 ;;
  m7) budget_verify=1200000 budget_sha256=34 budget_keyed_text=6144 hss_held=yes
      flags=(-mcpu=cortex-m7 -mthumb) ld=mps2.ld qemu+=(-M mps2-an500) area_at=0x00100000
      budget_ipb=24 ;;
  m33) budget_verify=1200000 budget_sha256=34 budget_keyed_text=6144 hss_held=yes
       flags=(-mcpu=cortex-m33 -mthumb) ld=an505.ld qemu+=(-M mps2-an505) area_at=0x10100000
       budget_ipb=24 ;;
  rv32) budget_verify=2500000 budget_sha256=65 budget_keyed_text=7168
        flags=(-march=rv32imc -mabi=ilp32) ld=virt.ld tools=riscv64-unknown-elf- start=start_rv32.c
        qemu=(qemu-system-riscv32 -nographic -monitor none -serial none -M virt -bios none)
        area_at=0x80100000 budget_ipb=48 small_text_unmet=yes ;;
  *) echo "unknown core $core" >&2; exit 2 ;;
esac
qemu+=(-semihosting-config enable=on,target=native)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
expected_sha1=$(python3 "$here/hash_expected.py" sha1)
expected_sha256=$(python3 "$here/hash_expected.py" sha256)
failures=0

# build NAME OPTIMISATION OPTIONS...: the library's objects, in $work/NAME.
build() {
  local dir=$work/$1 source object
  shift
  build_flags=("${flags[@]}" -std=c99 "$@" -ffreestanding -Wall -Wextra -Wpedantic -Werror)
  mkdir -p "$dir"
  objects=()
  integrity_objects=()
  keyed_objects=()
  for source in "$root"/src/check/*.c; do
    object=$dir/$(basename "${source%.c}").o
    "${tools}gcc" "${build_flags[@]}" -I"$root/include" -fstack-usage -fcallgraph-info=su \
      -c "$source" -o "$object"
    objects+=("$object")
    case $(basename "$source") in
      check.c | check_sha1.c | sha1_blocks_*.c) integrity_objects+=("$object") ;;
      # The status names, the keyed ones among them, count with the keyed check.
      *) keyed_objects+=("$object") ;;
    esac
  done
}

# program NAME MAIN [OPTION...]: a bare-metal program of MAIN over the
# last objects built, with their options and these.
program() {
  local name=$1 main=$2
  shift 2
  "${tools}gcc" "${build_flags[@]}" "$@" \
    -I"$root/include" -I"$root/src/check" -nostdlib -nostartfiles -Wl,--gc-sections \
    -T "$here/$ld" -L "$here" "$here/$start" "$here/$main" "${objects[@]}" -lgcc -o "$work/$name.elf"
}

# boot CASE LENGTH: the check's status as the board's exit status.
boot() {
  python3 "$here/make_image.py" "$1" "$2" "$area" "$work/slot.bin"
  local status=0
  timeout 60 "${qemu[@]}" -kernel "$work/device.elf" \
    -device loader,file="$work/slot.bin",addr="$area_at" >/dev/null 2>&1 || status=$?
  echo "$status"
}

# instructions ELF [QEMU-OPTION...]: every instruction the emulator
# executes running ELF, counted.
instructions() {
  local elf=$1
  shift
  timeout 600 "${qemu[@]}" -kernel "$elf" "$@" -d in_asm,exec,nochain -D "$work/log" \
    >/dev/null 2>&1 || true
  python3 "$here/count_instructions.py" <"$work/log"
}

# per_byte LARGE SMALL BYTES: (LARGE - SMALL) / BYTES, to a tenth.
per_byte() {
  python3 -c "print(f'{($1 - $2) / $3:.1f}')"
}

# count LENGTH: the instructions the check of a signed image takes.
count() {
  python3 "$here/make_image.py" signed "$1" "$area" "$work/slot.bin"
  instructions "$work/device.elf" -device loader,file="$work/slot.bin",addr="$area_at"
}

# agrees [sha256]: whether the SHA-1 (or SHA-256) program's digest of
# digests is the host's.
agrees() {
  local hash=${1:-sha1} expected got
  if [ "$hash" = sha256 ]; then
    program "$hash" hash_main.c -DHASH_SHA256
    expected=$expected_sha256
  else
    program "$hash" hash_main.c
    expected=$expected_sha1
  fi
  # Semihosting writes to the emulator's standard error.
  got=$(timeout 120 "${qemu[@]}" -kernel "$work/$hash.elf" 2>&1 >/dev/null || true)
  [ "$got" = "$expected" ]
}

# variant NAME TEXT_BUDGET TEXT_UNMET SPEED_BUDGET DEFINES...: one build of
# the library, held to its budgets, booted with each case, its SHA-1
# compared with the host's and its speed counted.
variant() {
  local name=$1 budget_text=$2 text_unmet=$3 budget_ipb=$4
  shift 4
  build "$name" -Os "$@"
  local budgets text stack statuses=0 agreement=agrees expected case got held_text=$budget_text
  # A known shortfall in text is printed against its budget, not held to it.
  [ "$text_unmet" = yes ] && held_text=65536
  if ! budgets=$(python3 "$root/cmake/check_budget.py" --text "$held_text" --stack 512 \
    --tools "$tools" "${integrity_objects[@]}" 2>&1); then
    echo "$core $name: $budgets"
    failures=$((failures + 1))
  fi
  text=$(sed -n 's/^check library: text \([0-9]*\) bytes.*/\1/p' <<<"$budgets")
  stack=$(sed -n 's/^check library: deepest stack \([0-9]*\) bytes.*/\1/p' <<<"$budgets")
  if [ "$text_unmet" = yes ] && [ "${text:-0}" -gt "$budget_text" ]; then
    echo "$core $name: text $text B is above its budget of $budget_text, a known shortfall" \
      "(see the README)"
  fi
  program device device_main.c
  for expected in signed:0 unsigned:2 erased:2 length-beyond-area:2 marker-damaged:3 \
    payload-flipped:4 digest-flipped:4 fill-set:5; do
    case=${expected%:*}
    got=$(boot "$case" 65536)
    if [ "$got" = "${expected#*:}" ]; then
      statuses=$((statuses + 1))
    else
      echo "$core $name: $case: status $got, expected ${expected#*:}"
      failures=$((failures + 1))
    fi
  done
  if ! agrees; then
    agreement=disagrees
    failures=$((failures + 1))
  fi
  local large small_count ipb
  large=$(count 65536)
  small_count=$(count 1024)
  ipb=$(per_byte "$large" "$small_count" $((65536 - 1024)))
  echo "$core $name: text $text B (budget $budget_text), stack $stack B (budget 512)," \
    "$ipb instructions/byte${budget_ipb:+ (budget $budget_ipb)}, statuses $statuses of 8 right," \
    "SHA-1 $agreement with the host's"
  if [ -n "$budget_ipb" ] && ! python3 -c "import sys; sys.exit(0 if $ipb <= $budget_ipb else 1)" &&
    [ "$enforce_speed" = --enforce-speed ]; then
    echo "$core $name: $ipb instructions/byte is above the budget of $budget_ipb"
    failures=$((failures + 1))
  fi
}

# sha256_count KIB: the instructions the SHA-256 of KIB KiB takes.
sha256_count() {
  program sha256_count sha256_main.c -DSHA256_KIB="$1"
  instructions "$work/sha256_count.elf"
}

# field_agrees: whether the build's field multiplication gives the
# portable C's limbs on the board (the number that differ is the status).
field_agrees() {
  program field field_main.c
  timeout 120 "${qemu[@]}" -kernel "$work/field.elf" >/dev/null 2>&1
}

# keyed: the keyed check with the Ed25519 verifier and its hashes: the
# verdicts, the field multiplication and the SHA-256 checked on the board,
# the keyed images' statuses, one verify's instructions and the SHA-256's
# per byte held to the core's budgets, the stack to 1536 B where the core
# meets it, the text printed beside its budget.
keyed() {
  build keyed -Os
  program ed25519 ed25519_main.c
  local status=0 verify_count text stack figures
  timeout 120 "${qemu[@]}" -kernel "$work/ed25519.elf" >/dev/null 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    echo "$core keyed: the Ed25519 verdicts are wrong (status $status)"
    failures=$((failures + 1))
  fi
  if ! field_agrees; then
    echo "$core keyed: the field multiplication disagrees with the portable C's"
    failures=$((failures + 1))
  fi
  if ! agrees sha256; then
    echo "$core keyed: the SHA-256 disagrees with the host's"
    failures=$((failures + 1))
  fi
  local large_sha256 small_sha256
  large_sha256=$(sha256_count 64)
  small_sha256=$(sha256_count 1)
  sha256_ipb=$(per_byte "$large_sha256" "$small_sha256" $((63 * 1024)))
  program one ed25519_main.c -DONE_VERIFY
  verify_count=$(instructions "$work/one.elf")
  # The keyed check itself on images signed with a key (by
  # python3-cryptography, two with an HSS record beside it), under six
  # policies: the statuses each case gives.
  python3 "$here/make_keyed.py" --store "$work/keyed_store.h"
  program keyed keyed_main.c -I"$work"
  local expected case got cases=0
  for expected in "ok:0 12 16 15 17 18" "tampered:4 12 4 4 4 4" "resigned:14 12 14 14 14 14" \
    "other-key:12 12 12 12 12 12" "hybrid:0 12 16 15 17 0" "hybrid-lms-damaged:0 12 16 15 17 18"; do
    case=${expected%%:*}
    python3 "$here/make_keyed.py" "$case" "$area" "$work/slot.bin"
    # Semihosting writes to the emulator's standard error.
    got=$(timeout 120 "${qemu[@]}" -kernel "$work/keyed.elf" \
      -device loader,file="$work/slot.bin",addr="$area_at" 2>&1 >/dev/null || true)
    if [ "$got" = "${expected#*:}" ]; then
      cases=$((cases + 1))
    else
      echo "$core keyed: $case: statuses '$got', expected '${expected#*:}'"
      failures=$((failures + 1))
    fi
  done
  figures=$(python3 "$root/cmake/check_budget.py" --text 65536 --stack 65536 --tools "$tools" \
    "${keyed_objects[@]}" 2>&1 || true)
  text=$(sed -n 's/^check library: text \([0-9]*\) bytes.*/\1/p' <<<"$figures")
  stack=$(sed -n 's/^check library: deepest stack \([0-9]*\) bytes.*/\1/p' <<<"$figures")
  echo "$core keyed: Ed25519 verify of 128 bytes $verify_count instructions" \
    "(budget $budget_verify), SHA-256 $sha256_ipb instructions/byte (budget $budget_sha256), Ed25519 with SHA-256 and SHA-512 text $text B" \
    "(budget with the keyed check $budget_keyed_text, not yet held to it), stack $stack B" \
    "(budget 1536$([ "$keyed_stack_unmet" = yes ] && echo ", not yet held to it"));" \
    "keyed images $cases of 6 with the statuses of their 6 policies"
  if [ -z "$verify_count" ] || [ "$verify_count" -gt "$budget_verify" ]; then
    echo "$core keyed: a verify takes ${verify_count:-an unknown number of} instructions," \
      "above the budget of $budget_verify"
    failures=$((failures + 1))
  fi
  if ! python3 -c "import sys; sys.exit(0 if $sha256_ipb <= $budget_sha256 else 1)"; then
    echo "$core keyed: the SHA-256 takes $sha256_ipb instructions/byte, above the budget of" \
      "$budget_sha256"
    failures=$((failures + 1))
  fi
  if [ "$keyed_stack_unmet" = no ] && { [ -z "$stack" ] || [ "$stack" -gt 1536 ]; }; then
    echo "$core keyed: the keyed check's stack, ${stack:-unknown} B, is above the budget of 1536"
    failures=$((failures + 1))
  fi
}

# hss: the HSS verifier: RFC 8554's cases on the board, and one verify of
# an H15/W4 signature of a 128-byte message counted twice, with few and
# with many chain steps, which gives the cost of a step and so of the worst
# case (990 steps, the most there can be: every digit of Q zero, a
# checksum of 960); the share of that outside the SHA-256 blocks (each
# counted at the SHA-256's cost per byte, times 64); its text on top of the
# SHA-256, and its stack. Held to ARMv7-M's budgets there (all but the
# stack) and printed beside them elsewhere.
hss() {
  python3 "$here/hss_vectors.py" verdicts "$work/hss_vectors.h"
  program hss hss_main.c -I"$work"
  local status=0 low high steps_low steps_high worst outside text stack figures
  timeout 120 "${qemu[@]}" -kernel "$work/hss.elf" >/dev/null 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    echo "$core hss: $status of RFC 8554's verdicts are wrong"
    failures=$((failures + 1))
  fi
  steps_low=$(python3 "$here/hss_vectors.py" count 0 "$work/hss_vectors.h")
  program hss_count hss_main.c -I"$work" -DHSS_COUNT
  low=$(instructions "$work/hss_count.elf")
  steps_high=$(python3 "$here/hss_vectors.py" count 1 "$work/hss_vectors.h")
  program hss_count hss_main.c -I"$work" -DHSS_COUNT
  high=$(instructions "$work/hss_count.elf")
  # Blocks hashed besides the chain steps: Q 3, K 34, the leaf 1, the path
  # 2 for each of 15 nodes.
  read -r worst outside <<<"$(python3 -c "
step = ($high - $low) / ($steps_high - $steps_low)
worst = $high + step * (990 - $steps_high)
block = $sha256_ipb * 64
print(round(worst), f'{100 * (worst - (990 + 68) * block) / worst:.1f}')")"
  figures=$(python3 "$root/cmake/check_budget.py" --text 65536 --stack 65536 --tools "$tools" \
    --entry binsign_check_hss_verify "$work/keyed/check_hss.o" "$work/keyed/check_sha256.o" \
    "$work"/keyed/sha256_blocks_*.o 2>&1 || true)
  stack=$(sed -n 's/^check library: deepest stack \([0-9]*\) bytes.*/\1/p' <<<"$figures")
  text=$("${tools}size" -B "$work/keyed/check_hss.o" | awk 'NR == 2 { print $1 }')
  echo "$core hss: H15/W4 verify of 128 bytes $worst instructions in the worst case" \
    "(measured $low and $high at $steps_low and $steps_high chain steps; budget 2600000 on" \
    "ARMv7-M), $outside% outside the SHA-256 blocks (budget 15), text $text B on top of" \
    "SHA-256 (budget 1024), stack $stack B (budget 512); RFC 8554's verdicts" \
    "$([ "$status" = 0 ] && echo right || echo wrong)"
  if [ "$hss_held" = yes ]; then
    if [ -z "$worst" ] || [ "$worst" -gt 2600000 ]; then
      echo "$core hss: a worst-case verify takes ${worst:-an unknown number of} instructions," \
        "above the budget of 2600000"
      failures=$((failures + 1))
    fi
    if ! python3 -c "import sys; sys.exit(0 if $outside <= 15 else 1)"; then
      echo "$core hss: $outside% of a verify is outside the SHA-256 blocks, above 15%"
      failures=$((failures + 1))
    fi
    if [ -z "$text" ] || [ "$text" -gt 1024 ]; then
      echo "$core hss: its text, ${text:-unknown} B, is above the budget of 1024"
      failures=$((failures + 1))
    fi
  fi
}

variant default 2048 no "$budget_ipb"
variant small 1536 "$small_text_unmet" "" -DBINSIGN_CHECK_SMALL
# At -O0 a Thumb-2 bootloader that traps unaligned accesses is built too:
# the start-up file then traps them.
debug_flags=()
[ "$core" = m0 ] || [ "$core" = rv32 ] || debug_flags=(-mno-unaligned-access)
keyed
hss
build debug -O0 "${debug_flags[@]}"
if ! agrees; then
  echo "$core -O0: the SHA-1 disagrees with the host's"
  failures=$((failures + 1))
fi
# Where the field multiplication is assembly, at -O0 too (elsewhere the
# comparison is of the C with itself, and at -O0 too large for the
# micro:bit's flash).
if [ "$core" != m0 ] && [ "$core" != rv32 ] && ! field_agrees; then
  echo "$core -O0: the field multiplication disagrees with the portable C's"
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
