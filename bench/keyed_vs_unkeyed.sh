#!/usr/bin/env bash
# Signing and verifying with a key against the same without one, side by
# side in one run (bench/side_by_side.py: alternating rounds, medians and
# ratios): a raw image in place, and a 16 MiB image held as Intel HEX.
#
#   keyed_vs_unkeyed.sh BUILD_SRC_DIR [SIZE_BYTES] [STATE] [ROUNDS]
#
# BUILD_SRC_DIR holds binsign-image, binsign-verify and binsign-key (for
# example build/release/src); SIZE_BYTES defaults to 1 GiB, STATE (the
# page cache, see side_by_side.py) to read-in, ROUNDS to 5.
set -euo pipefail
tools=$1
size=${2:-1073741824}
state=${3:-read-in}
rounds=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$tools/binsign-key" generate "$work/key.pem" >/dev/null
"$tools/binsign-key" public "$work/key.pem" >"$work/key.pub.pem"
image=$tools/binsign-image verify=$tools/binsign-verify

echo "== raw image, signed in place"
/usr/bin/python3 "$here/side_by_side.py" --size "$size" --state "$state" --rounds "$rounds" \
  "unkeyed=$image -q {}" "keyed=$image -q --key $work/key.pem {}" \
  "verify=$verify -q {}" "verify-keyed=$verify -q --public-key $work/key.pub.pem {}"

echo "== 16 MiB as Intel HEX, signed in place"
head -c $((16 << 20)) /dev/urandom >"$work/image.bin"
objcopy -I binary -O ihex --change-addresses 0x08000000 "$work/image.bin" "$work/fw.hex"
for round in $(seq "$rounds"); do
  for kind in unkeyed keyed; do
    cp "$work/fw.hex" "$work/$kind.hex"
    key=()
    [ "$kind" = keyed ] && key=(--key "$work/key.pem")
    start=$(date +%s%N)
    "$image" -q "${key[@]}" "$work/$kind.hex"
    echo "$kind $(( ($(date +%s%N) - start) / 1000 ))" >>"$work/hex.times"
  done
done
/usr/bin/python3 - "$work/hex.times" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    kind, micros = line.split()
    times.setdefault(kind, []).append(int(micros) / 1000)
base = statistics.median(times["unkeyed"])
for kind, values in times.items():
    median = statistics.median(values)
    print(f"    {kind:30s} wall {median:9.2f} ms  ratio {median / base:.3f}")
PY
