#!/usr/bin/env python3
"""What tests/device/hash_main.c must write: the digest of the digests of
every message length from 0 to 1100, computed with the host's hash.

  hash_expected.py [sha1|sha256]   (sha1 unless told)
"""
import hashlib
import sys

algorithm = getattr(hashlib, sys.argv[1] if len(sys.argv) > 1 else "sha1")
digests = b"".join(
    algorithm(bytes((i * 131 + length * 7 + 1) & 0xFF for i in range(length))).digest()
    for length in range(1101))
print(algorithm(digests).hexdigest())
