#!/usr/bin/env python3
"""What tests/device/sha1_main.c must write: the SHA-1 of the SHA-1s of
every message length from 0 to 1100, computed with the host's SHA-1."""
import hashlib

digests = b"".join(
    hashlib.sha1(bytes((i * 131 + length * 7 + 1) & 0xFF for i in range(length))).digest()
    for length in range(1101))
print(hashlib.sha1(digests).hexdigest())
