#!/usr/bin/env bash
# Builds the SConstruct beside this script with Debian's scons and the
# Cortex-M3 example's sources, and checks what its post-build action
# signed: binsign-verify accepts the .bin and the .hex, and both hold the
# image binsign-image makes of the ELF. Skipped (77) without scons or
# arm-none-eabi-gcc.
#
#   run.sh SOURCE_DIR TOOLS_DIR PYTHON_PACKAGE_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
tools=$(cd "$2" && pwd)
PYTHONPATH=$(cd "$3" && pwd)
export PYTHONPATH
for program in scons arm-none-eabi-gcc; do
  command -v "$program" >/dev/null || { echo "skipped: $program not found"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
scons -Q -f "$source_dir/tests/scons/SConstruct" example="$source_dir/examples/cortex-m3" | tee log
grep -q "^firmware.bin: signed bin at 0x00010000" log
grep -q "^firmware.hex: signed ihex at 0x00010000" log
"$tools/binsign-verify" firmware.bin firmware.hex
"$tools/binsign-image" -q firmware.elf -o expected.bin
cmp firmware.bin expected.bin
srec_cat firmware.hex -intel -offset -0x00010000 -o from-hex.bin -binary
cmp from-hex.bin expected.bin
echo "scons: the post-build action signed firmware.bin and firmware.hex"
