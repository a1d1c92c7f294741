#!/usr/bin/env python3
"""Writes a slot for the device tests: a signed image of LENGTH bytes
(content plus trailer) damaged as CASE says, followed by erased flash
(0xFF) up to AREA bytes.

    make_image.py CASE LENGTH AREA OUT
"""
import hashlib
import struct
import sys

case, length, area, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
content = bytearray((i * 131 + 7) & 0xFF for i in range(length - 36))
content[32:36] = struct.pack("<I", length)
signed = content + b"\x00\x44\x4e\x45"
signed += hashlib.sha1(signed).digest() + bytes(12)
image = bytearray(signed)
if case == "unsigned":
    image = bytearray(content)
    image[32:36] = bytes(4)
elif case == "marker-damaged":
    image[length - 36] ^= 0x01
elif case == "payload-flipped":
    image[length // 2] ^= 0x01
elif case == "digest-flipped":
    image[length - 32] ^= 0x80
elif case == "fill-set":
    image[length - 1] = 0x01
elif case == "length-beyond-area":
    image[32:36] = struct.pack("<I", area + 1)
elif case == "erased":
    image = bytearray()
elif case != "signed":
    sys.exit(f"unknown case {case}")
open(out, "wb").write(bytes(image) + b"\xff" * (area - len(image)))
