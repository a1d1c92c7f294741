#!/usr/bin/env bash
# Installs binsign from a build tree, moves the install (the package must not
# depend on where it was installed), and builds a consumer project against
# it with each generator given: the first build signs, a second does
# nothing, a changed input is signed again, and a failed signing fails the
# build and leaves no unsigned output.
#
#   run.sh BUILD_DIR GENERATOR...
set -euo pipefail
build=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix=$work/moved
if grep -rq "$work/installed" "$prefix/lib"; then
  fail "the installed CMake package names the path it was installed to"
fi

# A signer that exits 0 without signing: the signing script's own check
# with binsign-verify must fail the step and leave no OUTPUT behind.
head -c 100 /dev/urandom >"$work/plain.bin"
if cmake -DBINSIGN=/bin/true -DBINSIGN_VERIFY="$prefix/bin/binsign-verify" \
  -DINPUT="$work/plain.bin" -DOUTPUT="$work/claimed.bin" \
  -P "$prefix/lib/cmake/binsign/binsignSignImage.cmake" >"$work/log" 2>&1; then
  fail "an image the signer did not sign was accepted"
fi
grep -q "binsign-verify rejected" "$work/log" || { cat "$work/log"; fail "no reason given"; }
[ ! -e "$work/claimed.bin" ] && [ ! -e "$work/claimed.bin.signing.bin" ] ||
  fail "an unsigned image was left behind"

# A path with a ";" cannot pass through a custom command: configuring stops
# with a message that names the argument, instead of a broken build.
for path in INPUT OUTPUT; do
  mkdir -p "$work/semicolon-$path"
  input=firmware.img output=out/firmware.bin
  [ "$path" = INPUT ] && input='a;b.img' || output='out/a;b.bin'
  cat >"$work/semicolon-$path/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(semicolon NONE)
find_package(binsign 1 REQUIRED)
binsign_add_signed_image(NAME firmware INPUT "$input" OUTPUT "$output")
CMAKE
  if cmake -S "$work/semicolon-$path" -B "$work/semicolon-$path/build" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1; then
    fail "a ';' in $path was accepted"
  fi
  grep -q "binsign_add_signed_image: $path contains a ';'" "$work/log" ||
    { cat "$work/log"; fail "no message naming $path"; }
done

for generator in "$@"; do
  echo "== $generator"
  src=$work/src-${generator// /-}
  bld=$work/build-${generator// /-}
  cp -r "$here" "$src"
  head -c 1000 /dev/urandom >"$src/firmware.img"
  chmod a-w "$src/firmware.img"
  cmake -S "$src" -B "$bld" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  out=$bld/out/firmware.bin

  cmake --build "$bld" >"$work/log" 2>&1 || { cat "$work/log"; fail "first build"; }
  grep -q "Signing" "$work/log" || fail "the first build did not sign"
  "$prefix/bin/binsign-verify" "$out" >/dev/null || fail "the output does not verify"
  [ "$("$bld/check_image" "$out")" = ok ] || fail "binsign::check does not accept the output"
  cp "$out" "$work/damaged.bin"
  byte=$(od -An -tu1 -j500 -N1 "$out")
  printf "\\$(printf %03o $((byte ^ 1)))" |
    dd of="$work/damaged.bin" bs=1 seek=500 conv=notrunc status=none
  [ "$("$bld/check_image" "$work/damaged.bin")" = "digest mismatch" ] ||
    fail "binsign::check accepts a damaged output"
  cmp -s -n 32 "$out" "$src/firmware.img" && cmp -s -i 36 -n 964 "$out" "$src/firmware.img" ||
    fail "the output's content is not the input's"
  [ "$(stat -c %s "$out")" = 1036 ] || fail "the output is not 1036 bytes"
  before=$(stat -c %Y.%y "$out")

  sleep 1.1
  cmake --build "$bld" >"$work/log" 2>&1 || { cat "$work/log"; fail "second build"; }
  ! grep -q "Signing" "$work/log" || fail "an unchanged image was signed again"
  [ "$(stat -c %Y.%y "$out")" = "$before" ] || fail "an unchanged output was rewritten"

  chmod u+w "$src/firmware.img"
  head -c 2000 /dev/urandom >"$src/firmware.img"
  cmake --build "$bld" >"$work/log" 2>&1 || { cat "$work/log"; fail "build after a change"; }
  grep -q "Signing" "$work/log" || fail "a changed input was not signed again"
  [ "$(stat -c %s "$out")" = 2036 ] || fail "the re-signed output is not 2036 bytes"
  "$prefix/bin/binsign-verify" "$out" >/dev/null || fail "the re-signed output does not verify"

  # binsign cannot write the trailer (the file-size limit stops the copy at
  # 1 KiB): the build fails with binsign's reason and leaves no output, not
  # even the half-made copy, for a later build to take as done.
  head -c 1000 /dev/urandom >"$src/firmware.img"
  rm "$out"
  if (ulimit -f 1 && cmake --build "$bld" >"$work/log" 2>&1); then
    cat "$work/log"
    fail "the build succeeded although signing failed"
  fi
  grep -q "binsign did not sign" "$work/log" || { cat "$work/log"; fail "no reason given"; }
  grep -q "Can not write file" "$work/log" || { cat "$work/log"; fail "binsign's line not shown"; }
  [ ! -e "$out" ] && [ ! -e "$out.signing.bin" ] || fail "a failed signing left a file behind"
  cmake --build "$bld" >"$work/log" 2>&1 || { cat "$work/log"; fail "build after the failure"; }
  [ "$(stat -c %s "$out")" = 1036 ] || fail "the output after the failure is not 1036 bytes"
done
# The third consumer: a firmware project cross-compiled for a Cortex-M3 (a
# 32-bit target, which the package must accept), signing its image with the
# host executables and building the check library with its own compiler.
if command -v arm-none-eabi-gcc >/dev/null; then
  echo "== Cortex-M3 cross build"
  cmake -S "$here/../../examples/cortex-m3" -B "$work/cortex-m3" \
    -DCMAKE_TOOLCHAIN_FILE="$here/../../examples/cortex-m3/arm-none-eabi.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 || { cat "$work/log"; fail "cross configure"; }
  cmake --build "$work/cortex-m3" >"$work/log" 2>&1 || { cat "$work/log"; fail "cross build"; }
  "$prefix/bin/binsign-verify" "$work/cortex-m3/application.signed.bin" >/dev/null ||
    fail "the cross build's signed image does not verify"
  grep -q "check library: text" "$work/log" || fail "the check library's budgets were not checked"
else
  echo "== Cortex-M3 cross build skipped: no arm-none-eabi-gcc"
fi
echo "consumer builds: all passed"
