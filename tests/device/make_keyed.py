#!/usr/bin/env python3
"""Writes a slot for the device's keyed check: an image signed with an
Ed25519 key in the keyed layout (security counter 5, image type 3, device
class 00 01 .. 0f), damaged as CASE says, followed by erased flash (0xFF)
up to AREA bytes; or, with --store, the C initializer of the key store's
one entry (the key "release").

    make_keyed.py CASE AREA OUT      CASE: ok, tampered, resigned, other-key
    make_keyed.py --store OUT

Keys come from fixed seeds, so each run writes the same bytes; the
signatures are python3-cryptography's (OpenSSL's)."""
import hashlib
import struct
import sys

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

RAW = (serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def key(name):
    return Ed25519PrivateKey.from_private_bytes(hashlib.sha256(name.encode()).digest())


def public(private):
    return private.public_key().public_bytes(*RAW)


def keyed_image(private, length=4000):
    image = bytearray((i * 131 + 7) & 0xFF for i in range(length))
    zeroed = bytes(image[:32]) + bytes(4) + bytes(image[36:])
    manifest = (b"BSM1" + struct.pack("<III", length, 1, 0) + hashlib.sha256(zeroed).digest() +
                struct.pack("<II", 3, 5) + bytes(range(16)) + struct.pack("<HHHH", 1, 2, 3, 4) +
                bytes(48))
    record = (struct.pack("<HH", 1, 64) + hashlib.sha256(public(private)).digest() +
              private.sign(manifest))
    body = image + manifest + record + b"BSF1" + struct.pack("<III", 128, len(record), 1)
    return body


def trailer(body):
    body = bytearray(body)
    body[32:36] = struct.pack("<I", len(body) + 36)
    body += b"\x00\x44\x4e\x45"
    return body + hashlib.sha1(body).digest() + bytes(12)


def c_bytes(data):
    return ", ".join(f"0x{b:02x}" for b in data)


if sys.argv[1] == "--store":
    release = public(key("release"))
    with open(sys.argv[2], "w") as out:
        out.write("{\n  .algorithm = BINSIGN_CHECK_ED25519,\n  .image_types = 0xFFFFFFFFu,\n"
                  f"  .key_id = {{{c_bytes(hashlib.sha256(release).digest())}}},\n"
                  f"  .public_key = {{{c_bytes(release)}}},\n}}\n")
    sys.exit(0)

case, area, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
body = keyed_image(key("other" if case == "other-key" else "release"))
image = trailer(body)
if case == "tampered":
    image[100] ^= 0x01
elif case == "resigned":
    body = bytearray(body)
    body[100] ^= 0x01
    image = trailer(body)
elif case not in ("ok", "other-key"):
    sys.exit(f"unknown case {case}")
with open(out, "wb") as f:
    f.write(image + b"\xff" * (area - len(image)))
