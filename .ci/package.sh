#!/usr/bin/env bash
# Builds the Debian package, requires lintian to report neither errors nor
# warnings, and checks what it installs, unpacked into a temporary root.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -f build/deb/binsign_*.deb
cmake --workflow --preset deb >/dev/null
deb=$(ls build/deb/binsign_*.deb)

report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if grep -q '^[EW]:' <<<"$report"; then
  echo "lintian:"
  echo "$report"
  exit 1
fi
echo "lintian: no errors or warnings"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb -x "$deb" "$root"
for f in usr/bin/binsign usr/bin/binsign-verify usr/bin/binsign-image usr/share/doc/binsign/copyright \
         usr/share/doc/binsign/changelog.gz usr/share/man/man1/binsign.1.gz \
         usr/share/man/man1/binsign-verify.1.gz usr/share/man/man1/binsign-image.1.gz \
         usr/lib/cmake/binsign/binsignConfig.cmake; do
  test -f "$root/$f" || { echo "package lacks $f"; exit 1; }
done
"$root/usr/bin/binsign-verify" --version
head -c 100 /dev/urandom >"$root/fw.bin"
"$root/usr/bin/binsign" "$root/fw.bin" >/dev/null
"$root/usr/bin/binsign-verify" "$root/fw.bin"
"$root/usr/bin/binsign-image" --base 0x08000000 "$root/fw.bin" -o "$root/fw.hex"
"$root/usr/bin/binsign-verify" "$root/fw.hex"
for page in binsign binsign-verify binsign-image; do
  warnings=$(MANWIDTH=80 man --warnings -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null || true)
  if [ -n "$warnings" ]; then
    echo "man page $page.1 does not render cleanly:"
    echo "$warnings"
    exit 1
  fi
done
echo "package ok: $deb"
