#!/usr/bin/env python3
"""Writes ed25519_edges.txt: Ed25519 signatures on the encodings and points
that split verifiers (small-order and mixed-order public keys, non-canonical
encodings of A, R and S, all-ones fields), made with the curve's arithmetic
from RFC 8032 in plain Python integers. Each line: name, public key,
message, signature, in hex. The tests take the verdict from OpenSSL, not
from this file.

  ed25519_edges.py > ed25519_edges.txt
"""
import hashlib

p = 2**255 - 19
L = 2**252 + 27742317777372353535851937790883648493
d = -121665 * pow(121666, p - 2, p) % p
I = pow(2, (p - 1) // 4, p)


def inv(x):
    return pow(x, p - 2, p)


def add(P, Q):
    (x1, y1), (x2, y2) = P, Q
    t = d * x1 * x2 * y1 * y2 % p
    return ((x1 * y2 + x2 * y1) * inv(1 + t) % p, (y1 * y2 + x1 * x2) * inv(1 - t) % p)


def mul(k, P):
    R = (0, 1)
    while k:
        if k & 1:
            R = add(R, P)
        P = add(P, P)
        k >>= 1
    return R


def neg(P):
    return ((-P[0]) % p, P[1])


def x_of(y, sign):
    x2 = (y * y - 1) * inv(d * y * y + 1) % p
    x = pow(x2, (p + 3) // 8, p)
    if (x * x - x2) % p:
        x = x * I % p
    assert (x * x - x2) % p == 0
    if x % 2 != sign:
        x = p - x
    return x


def enc(P, y_offset=0, flip=False):
    x, y = P
    v = (y + y_offset) | ((x & 1) ^ flip) << 255
    return v.to_bytes(32, "little")


def scalar(value):
    return value.to_bytes(32, "little")


B = (x_of(4 * inv(5) % p, 0), 4 * inv(5) % p)
# The eight points of small order: multiples of one of order 8.
T8 = None
for y in range(2, 10**6):
    try:
        P = (x_of(y, 0), y)
    except AssertionError:
        continue
    Q = mul(L, P)  # the torsion part
    if mul(4, Q) != (0, 1):
        T8 = Q
        break
torsion = [mul(i, T8) for i in range(8)]


def h(*parts):
    return int.from_bytes(hashlib.sha512(b"".join(parts)).digest(), "little") % L


lines = []


def emit(name, A_bytes, message, R_bytes, S):
    S_bytes = S.to_bytes(32, "little") if isinstance(S, int) else S
    lines.append(" ".join([name, A_bytes.hex(), message.hex() or "-", (R_bytes + S_bytes).hex()]))


msg = b"binsign edge"
a, r = 0x1234567, 0x7654321
A = mul(a, B)
# A sound signature, then each field made non-canonical or all ones.
R = mul(r, B)
k = h(enc(R), enc(A), msg)
S = (r + k * a) % L
emit("sound", enc(A), msg, enc(R), S)
emit("s-plus-order", enc(A), msg, enc(R), S + L)
emit("s-all-ones", enc(A), msg, enc(R), b"\xff" * 32)
emit("r-all-ones", enc(A), msg, b"\xff" * 32, S)
emit("a-all-ones", b"\xff" * 32, msg, enc(R), S)
emit("r-sign-flipped", enc(A), msg, enc(R, flip=True), S)
emit("a-sign-flipped", enc(A, flip=True), msg, enc(R), S)

# Small-order public keys: [k]A is small, so R = [S]B - [k]A verifies
# without the cofactor whenever R is chosen after k... which it cannot be;
# so R is fixed, S free, and the verdict depends on k.
for i, T in enumerate(torsion):
    for flip in (False, True):
        if flip and T[0] != 0:
            continue
        A_bytes = enc(T, flip=flip)
        R = mul(r, B)
        k = h(enc(R), A_bytes, msg)
        # S with [S]B = R + [k]T: possible only when [k]T is 0; else a
        # near miss that a cofactored verifier would take.
        emit(f"small-order-{i}{'-flipped' if flip else ''}", A_bytes, msg, enc(R), r)
    # The same point with y + p, where y + p is below 2^255.
    if T[1] + p < 2**255:
        emit(f"small-order-{i}-y-plus-p", enc(T, y_offset=p), msg, enc(mul(r, B)), r)

# Mixed order: A = [a]B + T. The signature verifies without the cofactor
# only when [k]T is 0.
for i in (1, 2, 4):
    T = torsion[i]
    Am = add(A, T)
    for attempt in range(64):
        R = mul(r + attempt, B)
        k = h(enc(R), enc(Am), msg)
        S = (r + attempt + k * a) % L
        emit(f"mixed-order-{i}-{attempt}", enc(Am), msg, enc(R), S)

# R of small order added: R' = R + T with S for R.
for i in (1, 4):
    Rm = add(mul(r, B), torsion[i])
    k = h(enc(Rm), enc(A), msg)
    emit(f"r-mixed-order-{i}", enc(A), msg, enc(Rm), (r + k * a) % L)

# A non-canonical y (y + p) on a point with y below 19.
for y in range(0, 19):
    try:
        x = x_of(y, 0)
    except AssertionError:
        continue
    P = (x, y)
    emit(f"a-noncanonical-y-{y}", enc(P, y_offset=p), msg, enc(mul(r, B)), r)

print("\n".join(lines))
