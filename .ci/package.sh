#!/usr/bin/env bash
# Builds the Debian packages (binsign, libbinsign1, libbinsign-dev,
# python3-binsign), requires lintian to report neither errors nor warnings,
# and checks what they install, unpacked together into a temporary root.
set -euo pipefail
cd "$(dirname "$0")/.."
rm -f build/deb/*.deb
cmake --workflow --preset deb >/dev/null
debs=(build/deb/binsign_*.deb build/deb/libbinsign1_*.deb build/deb/libbinsign-dev_*.deb
  build/deb/python3-binsign_*.deb)
deb=${debs[0]}

report=$(lintian --tag-display-limit 0 "${debs[@]}" 2>&1 | grep -v 'running with root privileges' || true)
if grep -q '^[EW]:' <<<"$report"; then
  echo "lintian:"
  echo "$report"
  exit 1
fi
echo "lintian: no errors or warnings"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for package in "${debs[@]}"; do
  dpkg-deb -x "$package" "$root"
done
for f in usr/bin/binsign usr/bin/binsign-verify usr/bin/binsign-image usr/share/doc/binsign/copyright \
         usr/share/doc/binsign/changelog.gz usr/share/man/man1/binsign.1.gz \
         usr/share/man/man1/binsign-verify.1.gz usr/share/man/man1/binsign-image.1.gz \
         usr/lib/cmake/binsign/binsignConfig.cmake usr/include/binsign/binsign.h \
         usr/lib/cmake/binsign/binsignLibraryTargets.cmake usr/lib/python3/dist-packages/binsign/py.typed; do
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
# The library as packaged: a C program built with pkg-config, and the module
# under Debian's python3.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
printf '#include <binsign/binsign.h>\n#include <string.h>\nint main(void) { return strcmp(binsign_version(), "%s") != 0; }\n' \
  "$("$root/usr/bin/binsign-verify" --version | awk '{ print $2 }')" >"$root/version.c"
# shellcheck disable=SC2046
cc -o "$root/version" "$root/version.c" \
  $(PKG_CONFIG_PATH="$root/usr/lib/$multiarch/pkgconfig" pkg-config --cflags --libs binsign)
LD_LIBRARY_PATH="$root/usr/lib/$multiarch" "$root/version"
PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 -c \
  'import binsign, sys; sys.exit(not binsign.verify(sys.argv[1]))' "$root/fw.hex"
echo "packages ok: ${debs[*]}"

# The same packages from a git archive export, as release tarballs are made:
# its files are 0664 (git's tar.umask 0002), and lintian must still be clean.
export_dir=$(mktemp -d)
trap 'rm -rf "$root" "$export_dir"' EXIT
git -c tar.umask=0002 archive --format=tar HEAD | tar -x -p -C "$export_dir"
stat -c '%a' "$export_dir/packaging/libbinsign1/triggers" | grep -qx 664 ||
  { echo "the export's files are not 0664"; exit 1; }
(cd "$export_dir" && cmake --workflow --preset deb >/dev/null)
report=$(lintian --tag-display-limit 0 "$export_dir"/build/deb/*.deb 2>&1 |
  grep -v 'running with root privileges' || true)
if grep -q '^[EW]:' <<<"$report"; then
  echo "lintian, packages built from a git archive export:"
  echo "$report"
  exit 1
fi
echo "lintian, packages built from a git archive export: no errors or warnings"
