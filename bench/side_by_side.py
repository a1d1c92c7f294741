#!/usr/bin/env python3
"""Times whole commands on one image, alternating them round by round, and
prints the median wall time and CPU time (user + system) of each, with
ratios against the first command. (Peak memory is measured apart, with
/usr/bin/time: a child forked from Python inherits Python's size in its
accounting.)

The image is prepared in a stated page-cache state before the rounds:

  written  written with 4 KiB writes and synced, the pages left in the cache
           as the writes made them (what a build hands to binsign)
  read-in  written, synced, evicted with POSIX_FADV_DONTNEED and read back
           once front to back (the kernel's readahead fills the cache)

Every command is run once before the rounds so that each timed run re-signs
the same bytes. "{}" in a command stands for the image's path.

  side_by_side.py --size BYTES --state written|read-in [--rounds N]
                  [--block-rate BYTES_PER_S] NAME=COMMAND...
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

CHUNK = 4096


def write_image(path, size):
    pattern = os.urandom(1 << 20)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        written = 0
        while written < size:
            at = written % len(pattern)
            piece = pattern[at:at + min(CHUNK, size - written)]
            written += os.write(fd, piece)
        os.fdatasync(fd)
    finally:
        os.close(fd)


def read_back_in(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        while os.read(fd, 1 << 20):
            pass
    finally:
        os.close(fd)


def run(command):
    """Wall seconds and CPU seconds of one run."""
    start = time.perf_counter()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {shlex.join(command)}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, required=True)
    parser.add_argument("--state", choices=["written", "read-in"], required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--block-rate", type=float, default=0.0,
                        help="in-memory block rate of the first command's backend")
    parser.add_argument("--dir", default="/var/tmp")
    parser.add_argument("commands", nargs="+", metavar="NAME=COMMAND")
    args = parser.parse_args()

    commands = []
    for entry in args.commands:
        name, _, command = entry.partition("=")
        commands.append((name, shlex.split(command)))

    with tempfile.TemporaryDirectory(dir=args.dir) as work:
        image = os.path.join(work, "image.bin")
        write_image(image, args.size)
        if args.state == "read-in":
            read_back_in(image)
        with_image = [(name, [image if w == "{}" else w for w in c]) for name, c in commands]
        for _, command in with_image:
            run(command)

        samples = {name: [] for name, _ in with_image}
        for _ in range(args.rounds):
            for name, command in with_image:
                samples[name].append(run(command))

    first = with_image[0][0]
    medians = {name: [statistics.median(s[i] for s in runs) for i in range(2)]
               for name, runs in samples.items()}
    print(f"  {args.size} bytes, page cache {args.state}, {args.rounds} rounds, medians")
    for name, (wall, cpu) in medians.items():
        line = f"    {name:30s} wall {wall * 1000:9.2f} ms  cpu {cpu * 1000:9.2f} ms"
        if name != first:
            line += f"  wall ratio {wall / medians[first][0]:.3f}  cpu ratio {cpu / medians[first][1]:.3f}"
        print(line)
    if args.block_rate > 0:
        ideal = args.size / args.block_rate
        print(f"    efficiency of {first}: {ideal / medians[first][0]:.3f}"
              f" (hashing alone at {args.block_rate / 2**30:.2f} GiB/s: {ideal * 1000:.1f} ms)")


if __name__ == "__main__":
    main()
