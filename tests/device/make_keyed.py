#!/usr/bin/env python3
"""Writes a slot for the device's keyed check: an image signed with an
Ed25519 key in the keyed layout (security counter 5, image type 3, device
class 00 01 .. 0f), damaged as CASE says, followed by erased flash (0xFF)
up to AREA bytes; or, with --store, the C initializer of the key store's
entries (the Ed25519 key "release", then the LMS key "release-lms").

    make_keyed.py CASE AREA OUT      CASE: ok, tampered, resigned, other-key,
                                     hybrid, hybrid-lms-damaged
    make_keyed.py --store OUT

The hybrid images carry a second record, an HSS signature (one level,
LMS_SHA256_M32_H5 with LMOTS_SHA256_N32_W8) by "release-lms"; in
hybrid-lms-damaged one byte of it is changed, the Ed25519 record intact.

Keys come from fixed seeds, so each run writes the same bytes; the
Ed25519 signatures are python3-cryptography's (OpenSSL's). No Debian
package signs LMS, so the HSS signature is made here, from RFC 8554
(Algorithms 1, 3, 5 and Appendix A): a test's signer, small and slow."""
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


def lms_sha(*parts):
    return hashlib.sha256(b"".join(parts)).digest()


class Lms:
    """An LMS key of height 5 and Winternitz width 8 (RFC 8554 type codes
    5 and 4) from SEED and I as Appendix A makes them."""
    HEIGHT, CHAINS = 5, 34

    def __init__(self, name):
        self.seed = hashlib.sha256(name.encode()).digest()
        self.ident = hashlib.sha256(name.encode() + b" I").digest()[:16]
        self.leaves = [self.leaf(q) for q in range(1 << self.HEIGHT)]

    def start(self, q, i):
        return lms_sha(self.ident, struct.pack(">IHB", q, i, 0xFF), self.seed)

    def chain(self, q, i, value, begin, end):
        for j in range(begin, end):
            value = lms_sha(self.ident, struct.pack(">IHB", q, i, j), value)
        return value

    def leaf(self, q):
        ends = [self.chain(q, i, self.start(q, i), 0, 255) for i in range(self.CHAINS)]
        public = lms_sha(self.ident, struct.pack(">IH", q, 0x8080), *ends)
        return lms_sha(self.ident, struct.pack(">IH", (1 << self.HEIGHT) + q, 0x8282), public)

    def node(self, r):
        if r >= 1 << self.HEIGHT:
            return self.leaves[r - (1 << self.HEIGHT)]
        return lms_sha(self.ident, struct.pack(">IH", r, 0x8383), self.node(2 * r),
                       self.node(2 * r + 1))

    def public_key(self):
        """The HSS public key of one level: L, then the LMS public key."""
        return struct.pack(">III", 1, 5, 4) + self.ident + self.node(1)

    def sign(self, message, q):
        """The HSS signature of one level (Nspk 0, then the LMS signature)."""
        c = lms_sha(self.ident, struct.pack(">IHB", q, 0xFFFD, 0xFF), self.seed)
        digest = lms_sha(self.ident, struct.pack(">IH", q, 0x8181), c, message)
        checksum = sum(255 - d for d in digest)
        digits = digest + struct.pack(">H", checksum)
        y = [self.chain(q, i, self.start(q, i), 0, digits[i]) for i in range(self.CHAINS)]
        r = (1 << self.HEIGHT) + q
        path = [self.node((r >> k) ^ 1) for k in range(self.HEIGHT)]
        return (struct.pack(">III", 0, q, 4) + c + b"".join(y) + struct.pack(">I", 5) +
                b"".join(path))


def keyed_image(private, length=4000, lms=None, damage_lms=False):
    image = bytearray((i * 131 + 7) & 0xFF for i in range(length))
    zeroed = bytes(image[:32]) + bytes(4) + bytes(image[36:])
    manifest = (b"BSM1" + struct.pack("<III", length, 1, 0) + hashlib.sha256(zeroed).digest() +
                struct.pack("<II", 3, 5) + bytes(range(16)) + struct.pack("<HHHH", 1, 2, 3, 4) +
                bytes(48))
    records = (struct.pack("<HH", 1, 64) + hashlib.sha256(public(private)).digest() +
               private.sign(manifest))
    count = 1
    if lms is not None:
        signature = bytearray(lms.sign(manifest, 7))
        if damage_lms:
            signature[200] ^= 0x01
        records += (struct.pack("<HH", 2, len(signature)) +
                    hashlib.sha256(lms.public_key()).digest() + signature)
        count = 2
    body = image + manifest + records + b"BSF1" + struct.pack("<III", 128, len(records), count)
    return body


def trailer(body):
    body = bytearray(body)
    body[32:36] = struct.pack("<I", len(body) + 36)
    body += b"\x00\x44\x4e\x45"
    return body + hashlib.sha1(body).digest() + bytes(12)


def c_bytes(data):
    return ", ".join(f"0x{b:02x}" for b in data)


def store_entry(algorithm, public_key):
    return (f"{{\n  .algorithm = {algorithm},\n  .image_types = 0xFFFFFFFFu,\n"
            f"  .key_id = {{{c_bytes(hashlib.sha256(public_key).digest())}}},\n"
            f"  .public_key = {{{c_bytes(public_key)}}},\n}},\n")


if sys.argv[1] == "--store":
    with open(sys.argv[2], "w") as out:
        out.write(store_entry("BINSIGN_CHECK_ED25519", public(key("release"))))
        out.write(store_entry("BINSIGN_CHECK_HSS", Lms("release-lms").public_key()))
    sys.exit(0)

case, area, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
if case.startswith("hybrid"):
    body = keyed_image(key("release"), lms=Lms("release-lms"),
                       damage_lms=case == "hybrid-lms-damaged")
else:
    body = keyed_image(key("other" if case == "other-key" else "release"))
image = trailer(body)
if case == "tampered":
    image[100] ^= 0x01
elif case == "resigned":
    body = bytearray(body)
    body[100] ^= 0x01
    image = trailer(body)
elif case not in ("ok", "other-key", "hybrid", "hybrid-lms-damaged"):
    sys.exit(f"unknown case {case}")
with open(out, "wb") as f:
    f.write(image + b"\xff" * (area - len(image)))
