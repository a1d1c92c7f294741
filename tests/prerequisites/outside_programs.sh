#!/usr/bin/env bash
# The programs from outside the project that the test suite runs, each with
# the Debian package that installs it. One test fails here, naming what to
# install, where otherwise a hundred tests would skip or fail for one cause.
# The README's apt line must install every package named here.
set -uo pipefail

programs=(
  "objcopy binutils"
  "srec_cat srecord"
  "jq jq"
  "python3 python3"
  "sha1sum coreutils"
  "flock util-linux"
  "make make"
  "pkg-config pkg-config"
)

missing=0
for entry in "${programs[@]}"; do
  read -r program package <<<"$entry"
  if ! command -v "$program" >/dev/null; then
    echo "$program not found on the PATH: install the Debian package $package"
    missing=1
  fi
done
# The Python module's tests run under Debian's interpreter.
if [ -x /usr/bin/python3 ] && ! /usr/bin/python3 -c "import pytest" 2>/dev/null; then
  echo "pytest not found for /usr/bin/python3: install the Debian package python3-pytest"
  missing=1
fi
exit "$missing"
