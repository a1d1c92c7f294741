#!/usr/bin/env bash
# Installs binsign under /usr, as the Debian package does, and builds the
# Cortex-M3 example against it: the cross compiler must never get the
# host's /usr/include. The install goes into an overlay on /usr inside a
# private mount namespace, so the machine itself is left as it was. Needs
# root, unshare(1) and overlayfs; exits 77 (skipped) without them.
#
#   usr_prefix.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
if [ "$(id -u)" -ne 0 ] || ! command -v unshare >/dev/null ||
  ! command -v arm-none-eabi-gcc >/dev/null; then
  echo "skipped: needs root, unshare and arm-none-eabi-gcc"
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
unshare --mount bash -euo pipefail -c '
  mount --make-rprivate /
  mount -t tmpfs tmpfs "$1"
  mkdir "$1/upper" "$1/work"
  mount -t overlay overlay -o lowerdir=/usr,upperdir="$1/upper",workdir="$1/work" /usr ||
    exit 77
  cmake --install "$3" --prefix /usr >/dev/null
  cmake -S "$2/examples/cortex-m3" -B "$1/example" \
    -DCMAKE_TOOLCHAIN_FILE="$2/examples/cortex-m3/arm-none-eabi.cmake" >"$1/log" 2>&1 ||
    { cat "$1/log"; echo "FAIL: configuring against /usr"; exit 1; }
  cmake --build "$1/example" >"$1/log" 2>&1 ||
    { cat "$1/log"; echo "FAIL: building against /usr"; exit 1; }
  if grep -rq -- "-isystem /usr/include\|-I/usr/include" "$1/example"; then
    echo "FAIL: the host include folder reached the cross build"
    exit 1
  fi
  echo "built against the package under /usr"
' usr_prefix "$work" "$source_dir" "$build" || status=$?
[ -e /usr/lib/cmake/binsign ] && { echo "FAIL: the install reached the real /usr"; exit 1; }
exit "$status"
