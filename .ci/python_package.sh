#!/usr/bin/env bash
# The Python module as users install it, offline with Debian's packages:
# pip install from the source tree, with pip's isolated build, into a bare
# virtual environment; a wheel built by python3 -m build (isolated too) and
# installed into another, which runs the module's test suite against this
# build's tools; the sdist; and cmake --install putting the package where
# Debian's python3 looks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export BINSIGN_BIN_DIR=$root/build/test/src

run_suite() {
  local python=$1
  (cd "$work" && "$python" -c 'import binsign, sys; print("imported", binsign.__file__)' &&
    "$python" -m pytest -q -p no:cacheprovider "$root/tests/python")
}

# Nothing from Debian's site-packages (no setuptools), nothing from an
# index: the build backend needs only the standard library.
/usr/bin/python3 -m venv "$work/pip"
(cd "$work" && "$work/pip/bin/pip" install --quiet --no-index "$root")
(cd "$work" && "$work/pip/bin/python" -c '
import binsign, sys
print("pip install .:", binsign.__file__)
image = binsign.sign_bytes(b"image" * 20)
sys.exit(not binsign.verify_bytes(image))')

build() { /usr/bin/python3 -m build "$@" >/dev/null 2>"$work/build.log" || { cat "$work/build.log"; exit 1; }; }
build --wheel --outdir "$work/dist" "$root"
wheel=$(ls "$work"/dist/binsign-*.whl)
echo "wheel: $(basename "$wheel")"
# wheel's own reader checks every RECORD hash (and refuses padded ones).
/usr/bin/python3 -m wheel unpack --dest "$work/unpacked" "$wheel" >/dev/null
echo "wheel unpack: RECORD checked"
# Debian's pytest beside the wheel's package.
/usr/bin/python3 -m venv --system-site-packages "$work/wheel"
"$work/wheel/bin/pip" install --quiet --no-index "$wheel"
run_suite "$work/wheel/bin/python"

# The sdist holds what its own build needs.
build --sdist --outdir "$work/dist" "$root"
sdist=$(ls "$work"/dist/binsign-*.tar.gz)
listing=$(tar -tzf "$sdist")
for file in pyproject.toml python/backend/binsign_build.py CMakeLists.txt python/module.cpp; do
  grep -qx "binsign-[0-9.]*/$file" <<<"$listing" || { echo "FAIL: $file not in $(basename "$sdist")"; exit 1; }
done
echo "sdist: $(basename "$sdist")"

# cmake --install: the package lands in the folder of Debian's python3 path
# that the docs name for the prefix, the one configured or one given to
# --install (staged under DESTDIR, so the prefix is /usr as users give it),
# and imports from there.
check_install() {
  local prefix=$1 dir=$2 stage=$3
  [ -f "$stage$prefix/$dir/binsign/__init__.py" ] ||
    { echo "FAIL: --prefix $prefix installed $(cd "$stage" && find . -name __init__.py -path '*binsign*')"; exit 1; }
  /usr/bin/python3 -c "import site, sys; sys.exit('$prefix/$dir' not in site.getsitepackages())" ||
    { echo "FAIL: $prefix/$dir is not on Debian's python3 path"; exit 1; }
  PYTHONPATH=$stage$prefix/$dir /usr/bin/python3 -c \
    'import binsign; assert binsign.verify_bytes(binsign.sign_bytes(b"image" * 20))'
  echo "cmake --install --prefix $prefix: $prefix/$dir/binsign"
}
version=$(/usr/bin/python3 -c 'import sys; print(f"{sys.version_info[0]}.{sys.version_info[1]}")')
DESTDIR=$work/local cmake --install build/release >/dev/null
check_install /usr/local "lib/python$version/dist-packages" "$work/local"
DESTDIR=$work/usr cmake --install build/release --prefix /usr --component python >/dev/null
check_install /usr lib/python3/dist-packages "$work/usr"
