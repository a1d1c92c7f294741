#!/usr/bin/env python3
"""Counts the guest instructions an emulator run executed, from QEMU's log
of -d in_asm,exec,nochain on standard input: each translated block's
instructions (listed once, when it is translated) times the number of times
it ran (one "Trace" line per run; nochain keeps every run in the log).
Gives the count that logging every instruction (-singlestep) gives, eight
times faster; fails rather than guess when an address starts blocks of two
lengths or a block that ran was never listed."""
import re
import sys

lengths = {}  # block start -> the set of lengths translated there
runs = {}  # block start -> times run
start = None
length = 0


def close_block():
    if start is not None:
        lengths.setdefault(start, set()).add(length)


for line in sys.stdin:
    if line.startswith("Trace "):
        pc = int(re.search(r"\[[0-9a-f]+/([0-9a-f]+)/", line).group(1), 16)
        runs[pc] = runs.get(pc, 0) + 1
    elif line.startswith("IN:"):
        close_block()
        start, length = None, 0
    elif re.match(r"0x[0-9a-f]+:", line):
        if start is None:
            start = int(line.split(":")[0], 16)
        length += 1
close_block()

total = 0
for pc, times in runs.items():
    known = lengths.get(pc)
    if known is None or len(known) != 1:
        sys.exit(f"count_instructions: block at {pc:#x}: lengths {sorted(known or [])}")
    total += times * next(iter(known))
print(total)
