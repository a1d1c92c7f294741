#!/usr/bin/env bash
# Times binsign side by side with other SHA-1 tools (and, with --baseline,
# with binsign built from an earlier revision), in one run, alternating the
# commands round by round, and prints medians and ratios for each page-cache
# state of the image:
#
#   written  the image written with 4 KiB writes just before the rounds (a
#            build's output, the normal case)
#   read-in  evicted and read back once, so readahead filled the cache
#
# Efficiency is the time the backend's block function alone needs for the
# image (its in-memory rate from sha1_bench) over the wall time.
#
#   bench/compare.sh [ROUNDS] [--baseline REV] [--plot]
#
# Needs: openssl, sha1sum, python3, hyperfine, /usr/bin/time, git (Debian
# packages openssl, coreutils, python3, hyperfine, time, git); gnuplot for
# --plot.
set -euo pipefail

rounds=7
plot=no
baseline_rev=
while [ $# -gt 0 ]; do
  case "$1" in
    --plot) plot=yes ;;
    --baseline) baseline_rev=$2; shift ;;
    *) rounds=$1 ;;
  esac
  shift
done

root=$(cd "$(dirname "$0")/.." && pwd)
cmake --workflow --preset bench >/dev/null
binsign=$root/build/bench/src/binsign
portable=$root/build/bench/bench/binsign_portable
ssse3=$root/build/bench/bench/binsign_ssse3
side_by_side="python3 $root/bench/side_by_side.py"

work=$(mktemp -d /var/tmp/binsign-bench.XXXXXX)
cleanup() {
  [ -n "$baseline_rev" ] && git -C "$root" worktree remove --force "$work/baseline" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

baseline=()
if [ -n "$baseline_rev" ]; then
  git -C "$root" worktree add -q --detach "$work/baseline" "$baseline_rev"
  (cd "$work/baseline" && cmake --preset release >/dev/null && cmake --build build/release -j2 >/dev/null)
  baseline=("binsign $baseline_rev=$work/baseline/build/release/src/binsign {}")
fi

backend=$("$root/build/bench/src/binsign-verify" --version | sed -n 's/.*SHA-1 backend: \(.*\))/\1/p')
block_rate=$("$root/build/bench/bench/sha1_bench" --benchmark_filter="BlocksThroughput/${backend}/1048576\$" \
  --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
  python3 -c 'import json,sys; print(next(b["bytes_per_second"] for b in json.load(sys.stdin)["benchmarks"] if b["aggregate_name"] == "median"))')
echo "== backend $backend: block function alone $(python3 -c "print(f'{$block_rate / 2**30:.2f}')") GiB/s on 1 MiB buffers (median of 5)"

echo "== block functions against OpenSSL's SHA-1"
python3 "$root/bench/backend_rates.py" "$root/build/bench/bench/sha1_bench" "$rounds"

for state in written read-in; do
  echo "== 1 GiB image, page cache $state"
  $side_by_side --size $((1 << 30)) --state "$state" --rounds "$rounds" --block-rate "$block_rate" \
    "binsign=$binsign {}" "${baseline[@]}" \
    "openssl dgst -sha1=openssl dgst -sha1 {}" "sha1sum=sha1sum {}"
done

echo "== 1 GiB image, page cache written, each backend forced, against OpenSSL without the SHA extensions"
$side_by_side --size $((1 << 30)) --state written --rounds "$rounds" \
  "binsign (ssse3)=$ssse3 {}" "binsign (portable)=$portable {}" \
  "openssl dgst -sha1, SHA masked=env OPENSSL_ia32cap=:~0x20000000 openssl dgst -sha1 {}" \
  "sha1sum=sha1sum {}"

echo "== smaller images, page cache written"
for size in 4096 1048576 67108864; do
  $side_by_side --size "$size" --state written --rounds $((rounds * 3)) \
    "binsign=$binsign {}" "${baseline[@]}" "openssl dgst -sha1=openssl dgst -sha1 {}"
done

echo "== peak resident memory (/usr/bin/time)"
for size in 4096 1048576 67108864 1073741824 3758096384; do
  image=$work/rss.bin
  # Sparse: the largest image reads fast, and memory cannot depend on content.
  rm -f "$image"
  truncate -s "$size" "$image"
  "$binsign" "$image" >/dev/null
  kb=$(/usr/bin/time -f %M "$binsign" "$image" 2>&1 >/dev/null)
  echo "  binsign, $size-byte image: $kb KiB"
  rm -f "$image"
done

echo "== start-up: signing a 4 KiB image against /bin/true"
head -c 4K /dev/urandom >"$work/small.bin"
"$binsign" "$work/small.bin" >/dev/null
hyperfine -N --warmup 50 --runs 1000 --export-json "$work/startup.json" \
  "$binsign $work/small.bin" "/bin/true $work/small.bin" >/dev/null 2>&1
python3 - "$work/startup.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
sign, true = (r["median"] for r in results)
print(f"  binsign {sign * 1000:.2f} ms, /bin/true {true * 1000:.2f} ms (medians)")
print(f"  binsign / true: {sign / true:.3f}")
PY

if [ "$plot" = yes ]; then
  echo "== throughput by image size, page cache written"
  out=$root/bench/results
  mkdir -p "$out"
  echo "# bytes binsign openssl sha1sum (MB/s, median wall time, page cache written)" >"$out/throughput.dat"
  for size in 4096 65536 1048576 16777216 268435456 1073741824; do
    $side_by_side --size "$size" --state written --rounds "$rounds" \
      "binsign=$binsign {}" "openssl=openssl dgst -sha1 {}" "sha1sum=sha1sum {}" |
      awk -v size="$size" '/wall/ { rate[n++] = size / $3 * 1000 / 1e6 }
        END { printf "%d %.1f %.1f %.1f\n", size, rate[0], rate[1], rate[2] }' >>"$out/throughput.dat"
  done
  cat "$out/throughput.dat"
  gnuplot <<GP
set terminal pngcairo size 800,480
set output "$out/throughput.png"
set logscale x 2
set xrange [2048:2147483648]
set xtics ("4K" 4096, "64K" 65536, "1M" 1048576, "16M" 16777216, "256M" 268435456, "1G" 1073741824)
set xlabel "image size"
set ylabel "MB/s (wall time, start-up included)"
set key top left
set grid
plot "$out/throughput.dat" using 1:2 with linespoints title "binsign", \
     "" using 1:3 with linespoints title "openssl dgst -sha1", \
     "" using 1:4 with linespoints title "sha1sum"
GP
  echo "  plot: $out/throughput.png"
fi
