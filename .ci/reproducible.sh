#!/usr/bin/env bash
# Builds the release executables and the Debian package twice, in two
# different folders, and requires byte-identical results: nothing of the
# date or the build path may end up in them. The package's executables are
# compared as packaged, that is stripped.
set -euo pipefail
cd "$(dirname "$0")/.."
for copy in a b; do
  rm -rf "build/repro-$copy" "build/repro-deb-$copy"
  cmake --preset release -B "build/repro-$copy" >/dev/null
  cmake --build "build/repro-$copy" -j 2 >/dev/null
  cmake --preset deb -B "build/repro-deb-$copy" >/dev/null
  cmake --build "build/repro-deb-$copy" -j 2 >/dev/null
  (cd "build/repro-deb-$copy" && SOURCE_DATE_EPOCH=1797120000 cpack -G DEB >/dev/null)
done
for exe in binsign binsign-verify; do
  cmp "build/repro-a/src/$exe" "build/repro-b/src/$exe"
  echo "reproducible: $exe $(sha256sum <"build/repro-a/src/$exe" | cut -c1-16)"
done
for deb in build/repro-deb-a/*.deb; do
  cmp "$deb" "build/repro-deb-b/$(basename "$deb")"
  echo "reproducible: $(basename "$deb") $(sha256sum <"$deb" | cut -c1-16)"
done
# The Windows zip, against the one the windows workflow made in build/windows.
if [ -f build/windows/binsign-*-windows-x86_64.zip ]; then
  rm -rf build/repro-windows
  cmake --preset windows -B build/repro-windows >/dev/null
  cmake --build build/repro-windows -j 2 >/dev/null
  (cd build/repro-windows && SOURCE_DATE_EPOCH=1797120000 cpack -G ZIP >/dev/null)
  cmp build/windows/binsign-*-windows-x86_64.zip build/repro-windows/binsign-*-windows-x86_64.zip
  echo "reproducible: $(basename build/windows/binsign-*-windows-x86_64.zip)"
fi
