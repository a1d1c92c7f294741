#!/usr/bin/env bash
# The Python module as users install it, offline with Debian's packages:
# pip install from the source tree into a virtual environment, running the
# module's test suite against this build's tools; a wheel built with
# python3 -m build and installed into another; and cmake --install putting
# the package where Debian's python3 looks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work" "$root/dist" "$root"/python/*.egg-info' EXIT
export BINSIGN_BIN_DIR=$root/build/test/src

run_suite() {
  local python=$1
  (cd "$work" && "$python" -c 'import binsign, sys; print("imported", binsign.__file__)' &&
    "$python" -m pytest -q -p no:cacheprovider "$root/tests/python")
}

/usr/bin/python3 -m venv --system-site-packages "$work/pip"
"$work/pip/bin/pip" install --quiet --no-build-isolation --no-index "$root"
run_suite "$work/pip/bin/python"

/usr/bin/python3 -m build --no-isolation --wheel --outdir "$work/dist" "$root" >/dev/null
wheel=$(ls "$work"/dist/binsign-*.whl)
echo "wheel: $(basename "$wheel")"
/usr/bin/python3 -m venv --system-site-packages "$work/wheel"
"$work/wheel/bin/pip" install --quiet --no-index "$wheel"
# The same build as above: the wheel's own files are what is checked here.
(cd "$work" && "$work/wheel/bin/python" -c '
import binsign, sys
print("imported", binsign.__file__)
image = binsign.sign_bytes(b"image" * 20)
sys.exit(not binsign.verify_bytes(image))')

# cmake --install: the package lands in a folder of Debian's python3 path.
cmake --install build/release --prefix "$work/usr/local" >/dev/null
package=$(cd "$work/usr/local" && ls -d lib/python3*/dist-packages/binsign)
/usr/bin/python3 -c "import site, sys; sys.exit('/usr/local/$(dirname "$package")' not in site.getsitepackages())" ||
  { echo "FAIL: /usr/local/$package is not on Debian's python3 path"; exit 1; }
PYTHONPATH=$work/usr/local/$(dirname "$package") /usr/bin/python3 -c \
  'import binsign; assert binsign.verify_bytes(binsign.sign_bytes(b"image" * 20))'
echo "cmake --install: /usr/local/$package"
