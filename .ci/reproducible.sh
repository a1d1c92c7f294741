#!/usr/bin/env bash
# Builds the release twice, in two different folders, and requires
# byte-identical executables: nothing of the date or the build path may end up
# in them.
set -euo pipefail
cd "$(dirname "$0")/.."
for copy in a b; do
  rm -rf "build/repro-$copy"
  cmake --preset release -B "build/repro-$copy" >/dev/null
  cmake --build "build/repro-$copy" -j 2 >/dev/null
done
for exe in binsign binsign-verify; do
  cmp "build/repro-a/src/$exe" "build/repro-b/src/$exe"
  echo "reproducible: $exe $(sha256sum <"build/repro-a/src/$exe" | cut -c1-16)"
done
