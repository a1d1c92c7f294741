#!/usr/bin/env bash
# Times binsign against openssl and sha1sum on the same files, in one run,
# alternating the commands round by round, and prints medians and ratios.
#
#   bench/compare.sh [ROUNDS] [--plot]
#
# Needs: openssl, sha1sum, python3, hyperfine, /usr/bin/time (Debian packages
# openssl, coreutils, python3, hyperfine, time); gnuplot for --plot.
set -euo pipefail

rounds=7
plot=no
for arg in "$@"; do
  case "$arg" in
    --plot) plot=yes ;;
    *) rounds=$arg ;;
  esac
done

root=$(cd "$(dirname "$0")/.." && pwd)
cmake --workflow --preset bench >/dev/null
binsign=$root/build/bench/src/binsign
portable=$root/build/bench/bench/binsign_portable

work=$(mktemp -d /var/tmp/binsign-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c 1G /dev/urandom >"$work/image.bin"
head -c 4K /dev/urandom >"$work/small.bin"
# Sign once first: every timed run is then a re-sign of the same bytes, and
# the file does not change size between rounds.
"$binsign" "$work/image.bin" >/dev/null
"$binsign" "$work/small.bin" >/dev/null
sync

echo "== 1 GiB image, $rounds rounds, medians of wall time"
python3 - "$rounds" "$binsign" "$portable" "$work/image.bin" <<'PY'
import statistics, subprocess, sys, time
rounds, binsign, portable, image = int(sys.argv[1]), *sys.argv[2:]
commands = {
    "binsign": [binsign, image],
    "openssl dgst -sha1": ["openssl", "dgst", "-sha1", image],
    "sha1sum": ["sha1sum", image],
    "binsign (portable)": [portable, image],
}
times = {name: [] for name in commands}
for _ in range(rounds):
    for name, command in commands.items():
        start = time.perf_counter()
        subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
        times[name].append(time.perf_counter() - start)
median = {name: statistics.median(t) for name, t in times.items()}
for name, m in median.items():
    print(f"  {name:20s} {m * 1000:8.1f} ms  {2**30 / m / 1e6:7.0f} MB/s")
def ratio(a, b, target):
    r = median[a] / median[b]
    print(f"  {a} / {b}: {r:.3f} (target <= {target})")
ratio("binsign", "openssl dgst -sha1", 0.95)
ratio("binsign (portable)", "sha1sum", 0.9)
PY

echo "== peak resident memory"
for f in image.bin small.bin; do
  kb=$(/usr/bin/time -v "$binsign" "$work/$f" 2>&1 >/dev/null | awk -F: '/Maximum resident/ {print $2}')
  echo "  binsign $f: ${kb// /} KiB"
done

echo "== start-up: signing a 4 KiB image against /bin/true"
hyperfine -N --warmup 50 --runs 1000 --export-json "$work/startup.json" \
  "$binsign $work/small.bin" "/bin/true $work/small.bin" >/dev/null 2>&1
python3 - "$work/startup.json" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
sign, true = (r["median"] for r in results)
print(f"  binsign {sign * 1000:.2f} ms, /bin/true {true * 1000:.2f} ms (medians)")
print(f"  binsign / true: {sign / true:.3f} (target <= 1.5)")
PY

if [ "$plot" = yes ]; then
  echo "== throughput by image size"
  out=$root/bench/results
  mkdir -p "$out"
  python3 - "$rounds" "$binsign" "$work" "$out/throughput.dat" <<'PY'
import os, shutil, statistics, subprocess, sys, time
rounds, binsign, work, data = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
sizes = [4 << 10, 64 << 10, 1 << 20, 16 << 20, 256 << 20, 1 << 30]
with open(data, "w") as out:
    out.write("# bytes binsign openssl sha1sum (MB/s, median)\n")
    for size in sizes:
        path = os.path.join(work, f"size-{size}.bin")
        with open(os.path.join(work, "image.bin"), "rb") as src, open(path, "wb") as dst:
            dst.write(src.read(size))
        subprocess.run([binsign, path], stdout=subprocess.DEVNULL, check=True)
        commands = [[binsign, path], ["openssl", "dgst", "-sha1", path], ["sha1sum", path]]
        times = [[] for _ in commands]
        for _ in range(rounds):
            for i, command in enumerate(commands):
                start = time.perf_counter()
                subprocess.run(command, stdout=subprocess.DEVNULL, check=True)
                times[i].append(time.perf_counter() - start)
        rates = [size / statistics.median(t) / 1e6 for t in times]
        out.write(f"{size} " + " ".join(f"{r:.1f}" for r in rates) + "\n")
        print(f"  {size:>11d} B: " + "  ".join(f"{n} {r:7.1f} MB/s" for n, r in zip(["binsign", "openssl", "sha1sum"], rates)))
        os.remove(path)
PY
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
