#!/usr/bin/env bash
# Builds the release executables and the Debian packages again, in other
# folders than the release workflow and package.sh used, and requires
# byte-identical results: nothing of the date or the build path may end up
# in them. The package's executables are compared as packaged, that is
# stripped.
set -euo pipefail
cd "$(dirname "$0")/.."
for built in build/release/src/binsign build/deb/binsign_*.deb; do
  [ -f "$built" ] || { echo "run the release workflow and .ci/package.sh first ($built)"; exit 1; }
done
rm -rf build/repro build/repro-deb
cmake --preset release -B build/repro >/dev/null
cmake --build build/repro -j 2 >/dev/null
cmake --preset deb -B build/repro-deb >/dev/null
cmake --build build/repro-deb -j 2 >/dev/null
(cd build/repro-deb && SOURCE_DATE_EPOCH=1797120000 cpack -G DEB >/dev/null 2>&1)
for exe in binsign binsign-verify binsign-image; do
  cmp "build/release/src/$exe" "build/repro/src/$exe"
  echo "reproducible: $exe $(sha256sum <"build/repro/src/$exe" | cut -c1-16)"
done
for deb in build/deb/*.deb; do
  cmp "$deb" "build/repro-deb/$(basename "$deb")"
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
