#!/usr/bin/env bash
# Meson projects with the installed check folder as a subproject: a host
# program that checks the example's signed image, and the example's
# bootloader cross-built for the Cortex-M3 and booted.
#
#   run.sh SOURCE_DIR PREFIX SIGNED_IMAGE
set -euo pipefail
source_dir=$1
prefix=$2
signed=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$source_dir/tests/meson_consumer" "$work/project"
cp "$source_dir/tests/consumer/check_image.c" "$work/project/"
mkdir -p "$work/project/subprojects"
ln -s "$prefix/share/binsign/check" "$work/project/subprojects/binsign_check"

# The installed build file names every source of the installed library.
for source in "$prefix/share/binsign/check"/*.c; do
  grep -q "'$(basename "$source")'" "$prefix/share/binsign/check/meson.build" ||
    { echo "FAIL: the Meson build file leaves out $(basename "$source")"; exit 1; }
done

meson setup "$work/host" "$work/project" >"$work/log" 2>&1 || { cat "$work/log"; echo "FAIL: host setup"; exit 1; }
meson compile -C "$work/host" >"$work/log" 2>&1 || { cat "$work/log"; echo "FAIL: host build"; exit 1; }
[ "$("$work/host/check_image" "$signed")" = ok ] || { echo "FAIL: the host program does not accept the image"; exit 1; }
echo "host: ok"

meson setup "$work/cross" "$work/project" --cross-file "$work/project/arm-none-eabi.ini" \
  -Dexample="$source_dir/examples/cortex-m3" >"$work/log" 2>&1 || { cat "$work/log"; echo "FAIL: cross setup"; exit 1; }
meson compile -C "$work/cross" >"$work/log" 2>&1 || { cat "$work/log"; echo "FAIL: cross build"; exit 1; }
output=$(bash "$source_dir/examples/cortex-m3/run.sh" "$work/cross/bootloader.elf" "$signed") ||
  { echo "$output"; echo "FAIL: the cross-built bootloader did not start the application"; exit 1; }
grep -qx "application: hello, world" <<<"$output" || { echo "$output"; echo "FAIL: no application line"; exit 1; }
echo "cross (Cortex-M3): ok"
