/* SPDX-License-Identifier: MIT */
#include "check_sha256.h"

#include "binsign/check.h"

static const uint32_t kInitial[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                                     0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

#ifndef BINSIGN_CHECK_SHA256_ARMV7M
/* The first 32 bits of the fractional parts of the cube roots of the first
 * 64 primes (FIPS 180-4, 4.2.2). */
static const uint32_t kRound[64] = {
    0x428A2F98u, 0x71374491u, 0xB5C0FBCFu, 0xE9B5DBA5u, 0x3956C25Bu, 0x59F111F1u, 0x923F82A4u,
    0xAB1C5ED5u, 0xD807AA98u, 0x12835B01u, 0x243185BEu, 0x550C7DC3u, 0x72BE5D74u, 0x80DEB1FEu,
    0x9BDC06A7u, 0xC19BF174u, 0xE49B69C1u, 0xEFBE4786u, 0x0FC19DC6u, 0x240CA1CCu, 0x2DE92C6Fu,
    0x4A7484AAu, 0x5CB0A9DCu, 0x76F988DAu, 0x983E5152u, 0xA831C66Du, 0xB00327C8u, 0xBF597FC7u,
    0xC6E00BF3u, 0xD5A79147u, 0x06CA6351u, 0x14292967u, 0x27B70A85u, 0x2E1B2138u, 0x4D2C6DFCu,
    0x53380D13u, 0x650A7354u, 0x766A0ABBu, 0x81C2C92Eu, 0x92722C85u, 0xA2BFE8A1u, 0xA81A664Bu,
    0xC24B8B70u, 0xC76C51A3u, 0xD192E819u, 0xD6990624u, 0xF40E3585u, 0x106AA070u, 0x19A4C116u,
    0x1E376C08u, 0x2748774Cu, 0x34B0BCB5u, 0x391C0CB3u, 0x4ED8AA4Au, 0x5B9CCA4Fu, 0x682E6FF3u,
    0x748F82EEu, 0x78A5636Fu, 0x84C87814u, 0x8CC70208u, 0x90BEFFFAu, 0xA4506CEBu, 0xBEF9A3F7u,
    0xC67178F2u};

static uint32_t Ror32(uint32_t x, unsigned n) { return x >> n | x << (32u - n); }

/* One round: h becomes the new a, d the new e. Eight rounds renaming
 * a..h run without a move. */
#define ROUND(a, b, c, d, e, f, g, h, i)                                               \
  do {                                                                                 \
    h += Ror32(e ^ Ror32(e ^ Ror32(e, 14), 5), 6) + (g ^ (e & (f ^ g))) + k[i] + w[i]; \
    d += h;                                                                            \
    h += Ror32(a ^ Ror32(a ^ Ror32(a, 9), 11), 2) + ((a & b) | (c & (a | b)));         \
  } while (0)

void binsign_check_sha256_blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
  /* The block's whole schedule first, so that the rounds run eight at a
   * time over fixed offsets. */
  uint32_t schedule[64];
  size_t block;
  for (block = 0; block < blocks; ++block) {
    const uint8_t* bytes = data + 64u * block;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    unsigned t;
    for (t = 0; t < 16u; ++t) {
      schedule[t] = (uint32_t)bytes[4 * t] << 24 | (uint32_t)bytes[4 * t + 1] << 16 |
                    (uint32_t)bytes[4 * t + 2] << 8 | bytes[4 * t + 3];
    }
    for (t = 16; t < 64u; ++t) {
      const uint32_t w15 = schedule[t - 15u];
      const uint32_t w2 = schedule[t - 2u];
      schedule[t] = schedule[t - 16u] + (Ror32(w15 ^ Ror32(w15, 11), 7) ^ w15 >> 3) +
                    schedule[t - 7u] + (Ror32(w2 ^ Ror32(w2, 2), 17) ^ w2 >> 10);
    }
    for (t = 0; t < 64u; t += 8u) {
      const uint32_t* w = schedule + t;
      const uint32_t* k = kRound + t;
      ROUND(a, b, c, d, e, f, g, h, 0);
      ROUND(h, a, b, c, d, e, f, g, 1);
      ROUND(g, h, a, b, c, d, e, f, 2);
      ROUND(f, g, h, a, b, c, d, e, 3);
      ROUND(e, f, g, h, a, b, c, d, 4);
      ROUND(d, e, f, g, h, a, b, c, 5);
      ROUND(c, d, e, f, g, h, a, b, 6);
      ROUND(b, c, d, e, f, g, h, a, 7);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}
#endif

void binsign_check_sha256_init(binsign_check_sha256_state* sha256) {
  unsigned i;
  for (i = 0; i < 8; ++i) sha256->state[i] = kInitial[i];
  sha256->length = 0;
}

void binsign_check_sha256_block(const uint8_t block[64], uint8_t* digest) {
  uint32_t state[8];
  unsigned i;
  for (i = 0; i < 8; ++i) state[i] = kInitial[i];
  binsign_check_sha256_blocks(state, block, 1);
  for (i = 0; i < 8; ++i) {
    digest[4 * i] = (uint8_t)(state[i] >> 24);
    digest[4 * i + 1] = (uint8_t)(state[i] >> 16);
    digest[4 * i + 2] = (uint8_t)(state[i] >> 8);
    digest[4 * i + 3] = (uint8_t)state[i];
  }
}

void binsign_check_sha256_update(binsign_check_sha256_state* sha256, const uint8_t* data,
                                 size_t size) {
  while (size > 0) {
    const size_t used = (size_t)(sha256->length % 64u);
    size_t take = 64u - used;
    if (take > size) take = size;
    if (take == 64u) {
      /* Whole blocks straight from the caller's bytes, all in one call. */
      take = size & ~(size_t)63u;
      binsign_check_sha256_blocks(sha256->state, data, take / 64u);
    } else {
      size_t i;
      /* used + i is below 64; the modulo says so to the analysis. */
      for (i = 0; i < take; ++i) sha256->block[(used + i) % 64u] = data[i];
      if (used + take == 64u) binsign_check_sha256_blocks(sha256->state, sha256->block, 1);
    }
    sha256->length += take;
    data += take;
    size -= take;
  }
}

void binsign_check_sha256_finish(binsign_check_sha256_state* sha256, uint8_t digest[32]) {
  const uint64_t bits = sha256->length * 8u;
  const unsigned used = (unsigned)(sha256->length % 64u);
  unsigned i;
  /* The padding written into the buffer, and the blocks straight to the
   * block function. */
  sha256->block[used] = 0x80u;
  for (i = used + 1u; i < 64u; ++i) sha256->block[i] = 0;
  if (used >= 56u) {
    binsign_check_sha256_blocks(sha256->state, sha256->block, 1);
    for (i = 0; i < 56u; ++i) sha256->block[i] = 0;
  }
  for (i = 0; i < 8u; ++i) sha256->block[56u + i] = (uint8_t)(bits >> (56u - 8u * i));
  binsign_check_sha256_blocks(sha256->state, sha256->block, 1);
  for (i = 0; i < 32; ++i) digest[i] = (uint8_t)(sha256->state[i / 4] >> (24 - 8 * (i % 4)));
}

void binsign_check_sha256(const void* data, size_t size, uint8_t digest[32]) {
  binsign_check_sha256_state sha256;
  binsign_check_sha256_init(&sha256);
  binsign_check_sha256_update(&sha256, (const uint8_t*)data, size);
  binsign_check_sha256_finish(&sha256, digest);
}
