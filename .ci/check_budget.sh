#!/usr/bin/env bash
# Builds the device-side check library for a Cortex-M3 as a bootloader
# would (-Os, Thumb-2, freestanding) and holds it to its budgets: 2048 bytes
# of code and read-only data, 512 bytes of stack for the deepest call, no
# writable data, no symbol from outside (no C library, no heap).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for source in src/check/check.c src/check/check_sha1.c; do
  arm-none-eabi-gcc -std=c99 -mcpu=cortex-m3 -mthumb -Os -ffreestanding \
    -Wall -Wextra -Wpedantic -Werror -fstack-usage -fcallgraph-info=su \
    -Iinclude -c "$source" -o "$work/$(basename "${source%.c}").o"
done
python3 cmake/check_budget.py --text 2048 --stack 512 --tools arm-none-eabi- "$work"/*.o
