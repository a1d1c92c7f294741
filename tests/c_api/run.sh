#!/usr/bin/env bash
# Installs binsign from a build tree, moves the install, and builds a C
# program against its C library four ways: with the CMake package's shared
# and static targets, with pkg-config (shared) and with pkg-config
# --static. Each build runs the program's checks; its signed buffer must
# equal binsign's signing of the same bytes, and binsign-verify must accept
# what it signed. The shared
# library exports only binsign_ functions, under a versioned soname. The
# Python module installed with it runs from the prefix through PYTHONPATH.
#
#   run.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1
here=$2/tests/c_api
version=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

. "$2/tests/consumer/installed.sh"
install_moved "$build" "$work"
prefix=$work/moved
library=$(find "$prefix" -name 'libbinsign.so.*.*' | head -1)
[ -n "$library" ] || fail "no shared library installed"
soname=$(objdump -p "$library" | awk '$1 == "SONAME" { print $2 }')
[ "$soname" = "libbinsign.so.${version%%.*}" ] || fail "soname is '$soname'"
others=$(nm -D --defined-only "$library" | awk '$2 ~ /^[TDBR]$/ && $3 !~ /^binsign_/')
[ -z "$others" ] || fail "exported besides binsign_*: $others"

libdir=$(dirname "$library")
export PKG_CONFIG_PATH=$libdir/pkgconfig
run_consumer() {
  local name=$1 program=$2
  local dir=$work/run-$name
  mkdir -p "$dir"
  (umask 077 && openssl genpkey -algorithm ed25519 -out "$dir/key.pem" &&
    openssl genpkey -algorithm ed25519 -out "$dir/other.pem")
  openssl pkey -in "$dir/key.pem" -pubout -out "$dir/key.pub.pem"
  openssl pkey -in "$dir/other.pem" -pubout -out "$dir/other.pub.pem"
  # No LD_LIBRARY_PATH: each program finds the library as the docs say
  # (CMake's run path, or -Wl,-rpath with pkg-config).
  "$program" "$dir" "$version" || fail "$name: the C checks failed"
  python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + 1) % 256 for i in range(100)))' \
    >"$dir/expected.bin"
  "$build/src/binsign" "$dir/expected.bin" >/dev/null
  cmp "$dir/buffer.bin" "$dir/expected.bin" || fail "$name: the signed buffer differs from binsign's"
  "$prefix/bin/binsign-verify" "$dir/fw.bin" "$dir/fw.hex" >/dev/null ||
    fail "$name: binsign-verify rejects what the library signed"
  echo "$name: passed"
}

cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
run_consumer cmake "$work/cmake/sign_and_verify"
ldd "$work/cmake/sign_and_verify_static" | grep -q libbinsign &&
  fail "binsign::libbinsign-static links the shared library"
run_consumer cmake-static "$work/cmake/sign_and_verify_static"

# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror -o "$work/pc-shared" "$here/sign_and_verify.c" \
  $(pkg-config --cflags --libs binsign) -Wl,-rpath,"$(pkg-config --variable=libdir binsign)"
run_consumer pkg-config "$work/pc-shared"

# The archive picked over the shared library beside it; the rest of the
# line is what pkg-config --static gives.
static_libs=$(pkg-config --static --libs binsign)
# shellcheck disable=SC2086
cc -std=c99 -Wall -Werror -o "$work/pc-static" "$here/sign_and_verify.c" \
  $(pkg-config --cflags binsign) -Wl,-Bstatic ${static_libs%%-lstdc++*} -Wl,-Bdynamic \
  -lstdc++${static_libs#*-lstdc++}
ldd "$work/pc-static" | grep -q libbinsign && fail "the static build links the shared library"
run_consumer pkg-config-static "$work/pc-static"

# The Python module from the same prefix, found as docs/python.md says: the
# prefix's dist-packages folder on PYTHONPATH.
if [ -d "$build/python/binsign" ]; then
  python=${PYTHON:-/usr/bin/python3}
  version_dir=$("$python" -c 'import sys; print("python%d.%d" % sys.version_info[:2])')
  PYTHONPATH="$prefix/lib/$version_dir/dist-packages" "$python" -m binsign verify \
    "$work/run-cmake/fw.hex" >/dev/null || fail "the module under the prefix does not run"
  echo "python under the prefix: passed"
fi
