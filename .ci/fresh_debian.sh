#!/usr/bin/env bash
# The README as a newcomer follows it, on a minimal Debian 12 made here with
# debootstrap: its apt line and nothing else, the release workflow, the
# Quick start (each command's output as the README shows it) and the test
# workflow. A prerequisite missing from the README fails here.
#
# The clone is bind-mounted at the same path inside the root, so the test
# build it leaves in build/test runs on the host too, for the steps after.
set -euo pipefail
cd "$(dirname "$0")/.."
project=$PWD
mirror=http://deb.debian.org/debian
# A root given by BINSIGN_FRESH_ROOT is kept (and reused once it holds
# apt-get); otherwise a new one is made and removed afterwards.
root=${BINSIGN_FRESH_ROOT:-}
made_here=false
if [ -z "$root" ]; then
  root=$(mktemp -d /var/tmp/binsign-debian.XXXXXX)
  # The root's own "/": the tests that run as nobody must traverse it.
  chmod 755 "$root"
  made_here=true
fi

mounts=()
cleanup() {
  local i
  for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
  # Only once nothing is mounted below the root: a bound folder would be
  # removed with it.
  if $made_here && ! grep -q " $root/" /proc/mounts; then rm -rf "$root"; fi
}
trap cleanup EXIT
bind() {
  mkdir -p "$root$2"
  mount --bind "$1" "$root$2"
  mounts+=("$root$2")
}

if [ ! -x "$root/usr/bin/apt-get" ]; then
  mkdir -p build
  debootstrap --variant=minbase bookworm "$root" "$mirror" >build/debootstrap.log 2>&1 ||
    { tail -20 build/debootstrap.log; exit 1; }
fi
mount -t proc proc "$root/proc" && mounts+=("$root/proc")
bind /dev /dev
cp /etc/resolv.conf "$root/etc/resolv.conf"
bind "$project" "$project"

# The README's line, as it stands, run as root.
apt_line=$(grep -m1 '^sudo apt-get install cmake ' README.md | sed 's/^sudo //')
[ -n "$apt_line" ] || { echo "no apt-get line for the build in the README"; exit 1; }
echo "README: $apt_line"

# With CI's compiler cache (CCACHE_DIR set): ccache is installed after the
# README's line, which is run as it stands first, and the builds go through
# it. It only saves compiling again what an earlier run compiled with the
# same compiler and headers: a prerequisite missing from the line still
# fails here.
cache_setup=:
cache_env=()
if [ -n "${CCACHE_DIR:-}" ]; then
  mkdir -p "$CCACHE_DIR"
  bind "$CCACHE_DIR" "$CCACHE_DIR"
  cache_setup="apt-get install -y -q --no-install-recommends ccache >/dev/null"
  cache_env=(CCACHE_DIR="$CCACHE_DIR" CCACHE_BASEDIR="$project" CCACHE_NOHASHDIR=1
    CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  DEBIAN_FRONTEND=noninteractive "${cache_env[@]}" bash -euo pipefail -c "
    apt-get update -q >/dev/null
    $apt_line -y -q >/dev/null
    $cache_setup
    cd '$project'
    rm -rf build/release build/test
    cmake --workflow --preset release >/dev/null
    python3 .ci/readme_quick_start.py README.md build/release/src
    cmake --workflow --preset test
    # The release build is made again on this machine's own tools, which
    # the reproducibility check compares with a second build.
    rm -rf build/release
  "
