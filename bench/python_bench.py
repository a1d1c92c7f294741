#!/usr/bin/python3
"""The Python module's speed, each case side by side with what it is
measured against, in one run, alternating, with medians and ratios.

    PYTHONPATH=build/release/python bench/python_bench.py build/release/src [--rounds N]

  verify_bytes, 256 MiB        against hashlib.sha1(data).digest()
  sign_bytes, 256 MiB          against hashlib.sha1(data).digest()
  verify_bytes, 4 KiB a call   against hashlib.sha1(data).digest()
  sign(path), 1 GiB            against binsign-image on the same file
                               (the file just written: in the page cache)
  4 threads, 4 x 256 MiB       against one thread signing them in turn
"""

import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import binsign


def timed(function):
    start = time.perf_counter()
    function()
    return time.perf_counter() - start


def side_by_side(name, ours, theirs, rounds, per=1):
    """Alternates the two, `rounds` times each; prints medians and ratio."""
    a, b = [], []
    for _ in range(rounds):
        a.append(timed(ours) / per)
        b.append(timed(theirs) / per)
    ma, mb = statistics.median(a), statistics.median(b)
    unit, scale = ("us", 1e6) if mb < 1e-3 else ("ms", 1e3)
    print(f"{name:<44} {ma * scale:10.2f} {unit}  {mb * scale:10.2f} {unit}  {ma / mb:6.3f}x",
          flush=True)


def write(path, size):
    with open(path, "wb") as file:
        chunk = os.urandom(1 << 20)
        for _ in range(size >> 20):
            file.write(chunk)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("tools", type=Path, help="the folder with binsign-image")
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    rounds = args.rounds
    image_tool = str(args.tools / "binsign-image")
    print(f"binsign {binsign.__version__}, Python {sys.version.split()[0]}, {rounds} rounds")
    print(f"{'case':<44} {'binsign':>13}  {'reference':>13}  {'ratio':>7}")

    big = os.urandom(256 << 20)
    signed = binsign.sign_bytes(big)
    side_by_side("verify_bytes 256 MiB / hashlib.sha1",
                 lambda: binsign.verify_bytes(signed), lambda: hashlib.sha1(signed).digest(), rounds)
    side_by_side("sign_bytes 256 MiB / hashlib.sha1",
                 lambda: binsign.sign_bytes(big), lambda: hashlib.sha1(big).digest(), rounds)
    del big, signed

    small = binsign.sign_bytes(os.urandom(4096 - 36))
    calls = 20000
    side_by_side("verify_bytes 4 KiB per call / hashlib.sha1",
                 lambda: [binsign.verify_bytes(small) for _ in range(calls)],
                 lambda: [hashlib.sha1(small).digest() for _ in range(calls)], rounds, calls)

    with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR")) as folder:
        one = Path(folder) / "fw-1g.bin"
        write(one, 1 << 30)
        binsign.sign(one)  # both then re-sign a signed image, replacing its trailer
        side_by_side("sign(path) 1 GiB just written / binsign-image",
                     lambda: binsign.sign(one),
                     lambda: subprocess.run([image_tool, "-q", str(one)], check=True), rounds)
        one.unlink()

        four = [Path(folder) / f"fw-{i}.bin" for i in range(4)]
        for path in four:
            write(path, 256 << 20)

        def threads():
            workers = [threading.Thread(target=binsign.sign, args=(path,)) for path in four]
            for worker in workers:
                worker.start()
            for worker in workers:
                worker.join()

        def in_turn():
            for path in four:
                binsign.sign(path)

        side_by_side("4 threads / one thread, 4 x 256 MiB", threads, in_turn, rounds)


if __name__ == "__main__":
    main()
