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

. "$here/installed.sh"
install_moved "$build" "$work"
prefix=$work/moved
if grep -rq "$work/installed" "$prefix/lib"; then
  fail "the installed CMake package names the path it was installed to"
fi

# A signer that exits 0 without signing: the signing script's own check
# with binsign-verify must fail the step and leave no OUTPUT behind.
head -c 100 /dev/urandom >"$work/plain.bin"
for output in claimed.bin claimed.hex; do
  if cmake -DBINSIGN=/bin/true -DBINSIGN_VERIFY="$prefix/bin/binsign-verify" \
    -DBINSIGN_IMAGE=/bin/true -DINPUT="$work/plain.bin" -DOUTPUTS="$work/$output" \
    -P "$prefix/lib/cmake/binsign/binsignSignImage.cmake" >"$work/log" 2>&1; then
    fail "an image the signer did not sign was accepted ($output)"
  fi
  grep -q "binsign-verify rejected" "$work/log" || { cat "$work/log"; fail "no reason given"; }
  [ ! -e "$work/$output" ] && [ ! -e "$work/$output.signing.${output##*.}" ] ||
    fail "an unsigned image was left behind ($output)"
done

# A path with a ";" cannot pass through a custom command: configuring stops
# with a message that names the argument, instead of a broken build.
for path in INPUT OUTPUT INPUT-first OUTPUT-first; do
  mkdir -p "$work/semicolon-$path"
  input=firmware.img output=out/firmware.bin
  case $path in
    INPUT) input='a;b.img' ;;
    OUTPUT) output='out/a;b.bin' ;;
    INPUT-first) input=';a.img' ;;
    OUTPUT-first) output=';a.bin' ;;
  esac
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
  grep -q "binsign_add_signed_image: ${path%-first} contains a ';'" "$work/log" ||
    { cat "$work/log"; fail "no message naming $path"; }
done

# The signing script run without one of its settings fails, whatever the
# rest: a build step never succeeds without its output.
for missing in BINSIGN BINSIGN_VERIFY BINSIGN_IMAGE INPUT OUTPUTS; do
  settings=(-DBINSIGN="$prefix/bin/binsign" -DBINSIGN_VERIFY="$prefix/bin/binsign-verify"
    -DBINSIGN_IMAGE="$prefix/bin/binsign-image" -DINPUT="$work/plain.bin"
    -DOUTPUTS="$work/claimed.bin")
  for i in "${!settings[@]}"; do
    [[ ${settings[$i]} == -D$missing=* ]] && settings[$i]=-D$missing=
  done
  if cmake "${settings[@]}" -P "$prefix/lib/cmake/binsign/binsignSignImage.cmake" \
    >"$work/log" 2>&1; then
    fail "the signing script succeeded without $missing"
  fi
  grep -q "needs -D$missing=" "$work/log" || { cat "$work/log"; fail "no message naming $missing"; }
done
rm -f "$work/claimed.bin"

# An empty INPUT (an objcopy step that produced nothing) fails the build
# with a message, and nothing is written.
: >"$work/empty.bin"
if cmake -DBINSIGN="$prefix/bin/binsign" -DBINSIGN_VERIFY="$prefix/bin/binsign-verify" \
  -DBINSIGN_IMAGE="$prefix/bin/binsign-image" -DINPUT="$work/empty.bin" \
  -DOUTPUTS="$work/claimed.bin" -P "$prefix/lib/cmake/binsign/binsignSignImage.cmake" \
  >"$work/log" 2>&1; then
  fail "an empty INPUT was signed"
fi
grep -q "empty.bin is empty; nothing was signed" "$work/log" || { cat "$work/log"; fail "no message for an empty INPUT"; }
[ ! -e "$work/claimed.bin" ] || fail "an empty INPUT left an output"

# One signing, every output format: an Intel HEX INPUT signed into a .bin,
# a .hex and an .srec that hold the same signed bytes.
mkdir -p "$work/formats"
head -c 3000 /dev/urandom >"$work/formats/image.raw"
objcopy -I binary -O ihex --change-addresses 0x08000000 "$work/formats/image.raw" \
  "$work/formats/firmware.hex"
cat >"$work/formats/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(formats NONE)
find_package(binsign 1 REQUIRED)
binsign_add_signed_image(NAME firmware INPUT firmware.hex
                         OUTPUT signed/firmware.bin signed/firmware.hex signed/firmware.srec)
CMAKE
cmake -S "$work/formats" -B "$work/formats/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 &&
  cmake --build "$work/formats/build" >"$work/log" 2>&1 || { cat "$work/log"; fail "signing a HEX into three formats"; }
signed=$work/formats/build/signed
cp "$work/formats/image.raw" "$work/formats/reference.bin"
"$prefix/bin/binsign" "$work/formats/reference.bin" >/dev/null
cmp "$signed/firmware.bin" "$work/formats/reference.bin" || fail "the .bin is not what binsign gives"
for text in firmware.hex:ihex firmware.srec:srec; do
  objcopy -I "${text#*:}" -O binary --gap-fill 0xff "$signed/${text%:*}" "$work/formats/flat.bin"
  cmp "$work/formats/flat.bin" "$work/formats/reference.bin" || fail "$text holds other bytes"
done

# END: the signed image must end within the device's flash. 3000 bytes at
# 0x08000000 sign to 3036, ending at 0x08000BDC: one byte less fails the
# build and leaves no output; the exact end builds.
for end in 0x08000BDB 0x08000BDC; do
  rm -rf "$work/end"
  mkdir -p "$work/end"
  cp "$work/formats/firmware.hex" "$work/end/"
  cat >"$work/end/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.20)
project(end NONE)
find_package(binsign 1 REQUIRED)
binsign_add_signed_image(NAME firmware INPUT firmware.hex END $end OUTPUT signed.hex)
CMAKE
  cmake -S "$work/end" -B "$work/end/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 ||
    { cat "$work/log"; fail "configuring with END"; }
  if [ "$end" = 0x08000BDB ]; then
    if cmake --build "$work/end/build" >"$work/log" 2>&1; then fail "END was passed and the build succeeded"; fi
    # CMake folds the message's lines.
    tr -s ' \n' '  ' <"$work/log" | grep -q "would end past --end 0x08000BDB" ||
      { cat "$work/log"; fail "no message for END"; }
    [ ! -e "$work/end/build/signed.hex" ] || fail "a refused END left an output"
  else
    cmake --build "$work/end/build" >"$work/log" 2>&1 || { cat "$work/log"; fail "END at the image's end"; }
  fi
done

# Ordinary project shapes: the package found inside a function (as a cross
# build's find_host_tools() does), the check library linked PUBLIC into an
# OBJECT library that an executable uses, and a C++ project that forgot C.
mkdir -p "$work/shapes"
head -c 300 /dev/urandom >"$work/shapes/firmware.img"
cp "$here/check_image.c" "$work/shapes/"
cat >"$work/shapes/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(shapes C)
function(find_host_tools)
  find_package(binsign 1 REQUIRED)
endfunction()
find_host_tools()
binsign_add_signed_image(NAME firmware INPUT firmware.img OUTPUT firmware.bin)
add_library(checker OBJECT check_image.c)
target_link_libraries(checker PUBLIC binsign::check)
add_executable(check_image)
target_link_libraries(check_image PRIVATE checker)
CMAKE
cmake -S "$work/shapes" -B "$work/shapes/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "configuring the project shapes"; }
cmake --build "$work/shapes/build" >"$work/log" 2>&1 || { cat "$work/log"; fail "building the project shapes"; }
[ -f "$work/shapes/build/firmware.bin" ] || fail "found inside a function: no signed output"
[ "$("$work/shapes/build/check_image" "$work/shapes/build/firmware.bin")" = ok ] ||
  fail "the OBJECT library's checker does not accept the output"

# KEY signs with an Ed25519 key as well, in every output's format, and a
# new key signs again; the variable BINSIGN_SIGNING_KEY does the same.
if "$prefix/bin/binsign-key" --help >/dev/null 2>&1; then
  mkdir -p "$work/keyed"
  "$prefix/bin/binsign-key" generate "$work/keyed/release.pem" >/dev/null
  "$prefix/bin/binsign-key" public "$work/keyed/release.pem" >"$work/keyed/release.pub.pem"
  cp "$work/formats/firmware.hex" "$work/keyed/"
  cat >"$work/keyed/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(keyed NONE)
find_package(binsign 1 REQUIRED)
binsign_add_signed_image(NAME firmware INPUT firmware.hex KEY release.pem
                         OUTPUT signed/firmware.bin signed/firmware.hex)
set(BINSIGN_SIGNING_KEY ${CMAKE_CURRENT_SOURCE_DIR}/release.pem)
binsign_add_signed_image(NAME by_variable INPUT firmware.hex OUTPUT by-variable/firmware.bin)
CMAKE
  cmake -S "$work/keyed" -B "$work/keyed/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 &&
    cmake --build "$work/keyed/build" >"$work/log" 2>&1 || { cat "$work/log"; fail "signing with KEY"; }
  for output in signed/firmware.bin signed/firmware.hex by-variable/firmware.bin; do
    "$prefix/bin/binsign-verify" --public-key "$work/keyed/release.pub.pem" \
      "$work/keyed/build/$output" >/dev/null || fail "$output is not signed with the key"
  done
  cmp "$work/keyed/build/signed/firmware.bin" "$work/keyed/build/by-variable/firmware.bin" ||
    fail "KEY and BINSIGN_SIGNING_KEY signed differently"
  mv "$work/keyed/release.pem" "$work/keyed/old.pem"
  "$prefix/bin/binsign-key" generate "$work/keyed/release.pem" >/dev/null
  cmake --build "$work/keyed/build" >"$work/log" 2>&1 || { cat "$work/log"; fail "a new key"; }
  if "$prefix/bin/binsign-verify" --public-key "$work/keyed/release.pub.pem" \
    "$work/keyed/build/signed/firmware.bin" >/dev/null; then
    fail "a new key did not sign again"
  fi
fi

# A host project in C that finds the package for its tools and does not
# link binsign::check: its build makes nothing of the device library, and
# the library's own target name is not taken from the project.
mkdir -p "$work/host"
head -c 300 /dev/urandom >"$work/host/firmware.img"
cat >"$work/host/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(host C)
find_package(binsign 1 REQUIRED)
binsign_add_signed_image(NAME firmware INPUT firmware.img OUTPUT firmware.bin)
add_library(binsign_check INTERFACE)
CMAKE
cmake -S "$work/host" -B "$work/host/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1 ||
  { cat "$work/log"; fail "configuring a host project with a target named binsign_check"; }
cmake --build "$work/host/build" >"$work/log" 2>&1 || { cat "$work/log"; fail "building the host project"; }
[ -f "$work/host/build/firmware.bin" ] || fail "the host project did not sign"
if find "$work/host/build" -name '*binsign_check*.a' | grep -q .; then
  fail "a host project that does not link binsign::check built it"
fi

mkdir -p "$work/cxx"
cp "$here/check_image.c" "$work/cxx/check_image.cpp"
cat >"$work/cxx/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(cxx CXX)
find_package(binsign 1 REQUIRED)
add_executable(check_image check_image.cpp)
target_link_libraries(check_image PRIVATE binsign::check)
CMAKE
if cmake -S "$work/cxx" -B "$work/cxx/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/log" 2>&1; then
  fail "a C++-only project linking binsign::check configured"
fi
grep -q "binsign::check is a C library: enable C" "$work/log" || { cat "$work/log"; fail "no message naming C"; }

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
  # A copy of the example outside this tree, as users take it: no budget
  # script, found through binsign_DIR (a toolchain file that restricts
  # package search to its root ignores CMAKE_PREFIX_PATH), at -O2 and
  # without -ffreestanding in the project's flags.
  cp -r "$here/../../examples/cortex-m3" "$work/example-copy"
  sed -i -e 's/CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH/CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY/' \
    -e 's/ -ffreestanding//' "$work/example-copy/arm-none-eabi.cmake"
  sed -i 's/-Os -Wall/-O2 -Wall/' "$work/example-copy/CMakeLists.txt"
  cmake -S "$work/example-copy" -B "$work/cortex-m3" \
    -DCMAKE_TOOLCHAIN_FILE="$work/example-copy/arm-none-eabi.cmake" \
    -Dbinsign_DIR="$prefix/lib/cmake/binsign" >"$work/log" 2>&1 ||
    { cat "$work/log"; fail "cross configure"; }
  cmake --build "$work/cortex-m3" >"$work/log" 2>&1 || { cat "$work/log"; fail "cross build"; }
  "$prefix/bin/binsign-verify" "$work/cortex-m3/application.signed.bin" >/dev/null ||
    fail "the cross build's signed image does not verify"
  if arm-none-eabi-nm "$work/cortex-m3/bootloader.elf" | grep -qw memset; then
    fail "the check library calls memset at -O2"
  fi
  if command -v qemu-system-arm >/dev/null; then
    bash "$work/example-copy/run.sh" "$work/cortex-m3/bootloader.elf" \
      "$work/cortex-m3/application.signed.bin" >"$work/log" 2>&1 ||
      { cat "$work/log"; fail "the copied example does not boot"; }
    grep -qx "application: hello, world" "$work/log" || { cat "$work/log"; fail "no application line"; }
  fi
else
  echo "== Cortex-M3 cross build skipped: no arm-none-eabi-gcc"
fi
echo "consumer builds: all passed"
