/* SPDX-License-Identifier: MIT */
#include "check_sha1.h"

static uint32_t Rol32(uint32_t x, unsigned n) { return (x << n) | (x >> (32u - n)); }

static void Sha1Block(uint32_t state[5], const uint8_t* block) {
  uint32_t w[16];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  unsigned i;
  for (i = 0; i < 80; ++i) {
    uint32_t f, k, t;
    if (i < 16) {
      const uint8_t* p = block + 4 * i;
      w[i] = (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    } else {
      w[i & 15] = Rol32(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
    }
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999u;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1u;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDCu;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6u;
    }
    t = Rol32(a, 5) + f + e + k + w[i & 15];
    e = d;
    d = c;
    c = Rol32(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

void binsign_check_sha1_init(binsign_check_sha1* sha1) {
  sha1->state[0] = 0x67452301u;
  sha1->state[1] = 0xEFCDAB89u;
  sha1->state[2] = 0x98BADCFEu;
  sha1->state[3] = 0x10325476u;
  sha1->state[4] = 0xC3D2E1F0u;
  sha1->length = 0;
}

void binsign_check_sha1_update(binsign_check_sha1* sha1, const uint8_t* data, uint32_t size) {
  while (size > 0) {
    const uint32_t used = sha1->length & 63u;
    uint32_t take = 64u - used;
    if (take > size) take = size;
    if (take == 64u) {
      /* A whole block straight from the caller's bytes. */
      Sha1Block(sha1->state, data);
    } else {
      uint32_t i;
      for (i = 0; i < take; ++i) sha1->block[used + i] = data[i];
      if (used + take == 64u) Sha1Block(sha1->state, sha1->block);
    }
    sha1->length += take;
    data += take;
    size -= take;
  }
}

void binsign_check_sha1_finish(binsign_check_sha1* sha1, uint8_t digest[20]) {
  /* The message length in bits, 64 bits big-endian: the top 29 bits of a
   * 32-bit byte count spill into the high word. */
  const uint32_t bits_high = sha1->length >> 29;
  const uint32_t bits_low = sha1->length << 3;
  uint32_t used = sha1->length & 63u;
  unsigned i;
  sha1->block[used++] = 0x80u;
  if (used > 56u) {
    while (used < 64u) sha1->block[used++] = 0;
    Sha1Block(sha1->state, sha1->block);
    used = 0;
  }
  while (used < 56u) sha1->block[used++] = 0;
  for (i = 0; i < 4; ++i) {
    sha1->block[56 + i] = (uint8_t)(bits_high >> (24 - 8 * i));
    sha1->block[60 + i] = (uint8_t)(bits_low >> (24 - 8 * i));
  }
  Sha1Block(sha1->state, sha1->block);
  for (i = 0; i < 20; ++i) digest[i] = (uint8_t)(sha1->state[i / 4] >> (24 - 8 * (i % 4)));
}
