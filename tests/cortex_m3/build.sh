#!/usr/bin/env bash
# Installs binsign from BUILD_DIR into BUILD_DIR/prefix and builds the
# Cortex-M3 example against it, cross-compiled, into BUILD_DIR/example.
#
#   build.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$1
build=$2
rm -rf "$build/prefix" "$build/example"
cmake --install "$build" --prefix "$build/prefix" >/dev/null
# A firmware project configures against the package without a warning.
cmake -S "$source_dir/examples/cortex-m3" -B "$build/example" \
  -DCMAKE_TOOLCHAIN_FILE="$source_dir/examples/cortex-m3/arm-none-eabi.cmake" \
  -DCMAKE_PREFIX_PATH="$build/prefix" >/dev/null 2>"$build/example-configure.log" ||
  { cat "$build/example-configure.log"; exit 1; }
if grep -q "CMake Warning" "$build/example-configure.log"; then
  echo "configuring the example against the package warns:"
  cat "$build/example-configure.log"
  exit 1
fi
cmake --build "$build/example"

# The example's page states the bootloader's size: it must be the size
# measured here.
text=$(arm-none-eabi-size "$build/example/bootloader.elf" | awk 'NR == 2 { print $1 }')
grep -q "The bootloader is $text bytes of text" "$source_dir/docs/example.md" || {
  echo "docs/example.md does not give the bootloader's measured size, $text bytes of text"
  exit 1
}
if [ -f "$build/example/keyed_bootloader.elf" ]; then
  text=$(arm-none-eabi-size "$build/example/keyed_bootloader.elf" | awk 'NR == 2 { print $1 }')
  grep -q "keyed bootloader is $text bytes of text" <(tr '\n' ' ' <"$source_dir/docs/example.md") || {
    echo "docs/example.md does not give the keyed bootloader's measured size, $text bytes of text"
    exit 1
  }
fi
