#!/usr/bin/env bash
# Builds the Debian package from the release build and checks what it
# installs, unpacked into a temporary root.
set -euo pipefail
cd "$(dirname "$0")/.."
(cd build/release && rm -f binsign_*.deb && cpack -G DEB >/dev/null)
deb=$(ls build/release/binsign_*.deb)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for f in usr/bin/binsign usr/bin/binsign-verify \
         usr/share/man/man1/binsign.1 usr/share/man/man1/binsign-verify.1; do
  test -f "$root/$f" || { echo "package lacks $f"; exit 1; }
done
"$root/usr/bin/binsign-verify" --version
head -c 100 /dev/urandom >"$root/fw.bin"
"$root/usr/bin/binsign" "$root/fw.bin" >/dev/null
"$root/usr/bin/binsign-verify" "$root/fw.bin"
for page in binsign binsign-verify; do
  warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "man page $page.1 does not render cleanly:"
    echo "$warnings"
    exit 1
  fi
done
echo "package ok: $deb"
