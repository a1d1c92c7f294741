#!/usr/bin/env bash
# Compares the shared library's ABI (the binsign_ functions and the types of
# binsign/binsign.h) with the recorded baseline, so that a change to it is
# deliberate: after one, record the new baseline with --update and say so
# in the change. Skipped (77) without Debian's abigail-tools.
#
#   abi_check.sh LIBRARY SOURCE_DIR [--update]
set -euo pipefail
library=$1
source=$2
baseline=$source/src/c_api/abi/libbinsign.abi
suppressions=$source/src/c_api/abi/public.suppr
if ! command -v abidiff >/dev/null || ! command -v abidw >/dev/null; then
  echo "abidiff not found on the PATH: install the Debian package abigail-tools"
  exit 77
fi
if [ "${3:-}" = --update ]; then
  abidw --suppressions "$suppressions" --no-corpus-path \
    --out-file "$baseline" "$library"
  echo "recorded $baseline"
  exit 0
fi
if abidiff "$baseline" "$library"; then
  echo "ABI unchanged"
else
  echo "FAIL: the ABI differs from $baseline (abidiff above)" >&2
  exit 1
fi
