#!/usr/bin/env python3
"""Times binsign-image signing a large Intel HEX file in place, and
binsign-verify checking it, side by side with `objcopy -I ihex -O ihex`
converting the same file, alternating the three commands round by round,
and prints each one's median wall time and its ratio to objcopy's.

The files lie on a tmpfs (/dev/shm), where syncs cost nothing: the figures
measure reading, hashing and writing. Every file is written just before its
run (the page cache holds it as written). Peak memory (maximum resident set)
comes from /usr/bin/time -f %M, one extra run each.

  image_vs_objcopy.py BINSIGN_IMAGE BINSIGN_VERIFY [--size MIB] [--rounds N]

Needs: objcopy (binutils), /usr/bin/time (Debian package time).
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def peak_kib(command):
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("image_tool")
    parser.add_argument("verifier")
    parser.add_argument("--size", type=int, default=16, help="image size in MiB")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    work = tempfile.mkdtemp(dir="/dev/shm")
    try:
        raw = os.path.join(work, "fw.bin")
        with open(raw, "wb") as f:
            f.write(os.urandom(args.size << 20))
        source = os.path.join(work, "source.hex")
        subprocess.run(["objcopy", "-I", "binary", "-O", "ihex", "--change-addresses",
                        "0x08000000", raw, source], check=True)
        signed = os.path.join(work, "signed.hex")
        shutil.copyfile(source, signed)
        subprocess.run([args.image_tool, "-q", signed], check=True)
        work_file = os.path.join(work, "fw.hex")
        converted = os.path.join(work, "converted.hex")

        commands = {
            "objcopy -I ihex -O ihex": lambda: timed(
                ["objcopy", "-I", "ihex", "-O", "ihex", work_file, converted]),
            "binsign-image (in place)": lambda: timed([args.image_tool, "-q", work_file]),
            "binsign-verify": lambda: timed([args.verifier, "-q", work_file]),
        }
        times = {name: [] for name in commands}
        for _ in range(args.rounds):
            for name, run in commands.items():
                # Each command gets a freshly written copy of the same file:
                # objcopy and binsign-image the unsigned one, the verifier
                # the signed one.
                shutil.copyfile(signed if name == "binsign-verify" else source, work_file)
                times[name].append(run())

        text_mb = os.path.getsize(source) / 1e6
        print(f"{args.size} MiB image as Intel HEX ({text_mb:.1f} MB of text) on tmpfs, "
              f"files just written, median of {args.rounds} alternating rounds")
        reference = statistics.median(times["objcopy -I ihex -O ihex"])
        for name, samples in times.items():
            median = statistics.median(samples)
            print(f"  {name:28} {median * 1000:8.1f} ms   ratio {median / reference:5.3f}")
        shutil.copyfile(source, work_file)
        print(f"  peak memory: binsign-image {peak_kib([args.image_tool, '-q', work_file]) // 1024} MiB, "
              f"binsign-verify {peak_kib([args.verifier, '-q', work_file]) // 1024} MiB, "
              f"objcopy {peak_kib(['objcopy', '-I', 'ihex', '-O', 'ihex', work_file, converted]) // 1024} MiB")
    finally:
        shutil.rmtree(work)


if __name__ == "__main__":
    sys.exit(main())
