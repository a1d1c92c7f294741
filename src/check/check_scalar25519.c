/* SPDX-License-Identifier: MIT */
#include "check_scalar25519.h"

#include "check_sha512.h"

/* The group order L = 2^252 + 27742317777372353535851937790883648493,
 * little-endian. */
static const uint8_t kOrder[32] = {0xED, 0xD3, 0xF5, 0x5C, 0x1A, 0x63, 0x12, 0x58, 0xD6, 0x9C, 0xF7,
                                   0xA2, 0xDE, 0xF9, 0xDE, 0x14, 0,    0,    0,    0,    0,    0,
                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

/* Whether the little-endian number is below L. */
int binsign_check_scalar_below_order(const uint8_t s[32]) {
  unsigned i = 32;
  while (i-- > 0) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return 0;
}

/* L - 2^252, in 32-bit words. */
static const uint32_t kOrderLow[4] = {0x5CF5D3EDu, 0x5812631Au, 0xA2F79CD6u, 0x14DEF9DEu};

/* The 64-byte little-endian number modulo L, a byte at a time from the
 * top: r < L becomes 256 r + byte < 2^261, and q = that >> 252 takes
 * q L off it, as (r mod 2^252) - q (L - 2^252). q is at least the
 * quotient and the result above -2^134, so one L added back when it
 * went below 0 leaves r below L again. */
void binsign_check_scalar_reduce(uint8_t out[32], const uint8_t wide[64]) {
  uint32_t r[9];
  unsigned i, byte = 64;
  for (i = 0; i < 9; ++i) r[i] = 0;
  while (byte-- > 0) {
    uint32_t q, t[5], borrow = 0, carry = 0;
    uint64_t wordwise;
    for (i = 8; i > 0; --i) r[i] = r[i] << 8 | r[i - 1] >> 24;
    r[0] = r[0] << 8 | wide[byte];
    q = r[8] << 4 | r[7] >> 28;
    r[7] &= 0x0FFFFFFFu;
    r[8] = 0;
    for (i = 0; i < 4; ++i) {
      wordwise = (uint64_t)q * kOrderLow[i] + carry;
      t[i] = (uint32_t)wordwise;
      carry = (uint32_t)(wordwise >> 32);
    }
    t[4] = carry;
    for (i = 0; i < 8; ++i) {
      wordwise = (uint64_t)r[i] - (i < 5 ? t[i] : 0u) - borrow;
      r[i] = (uint32_t)wordwise;
      borrow = (uint32_t)(wordwise >> 32) & 1u;
    }
    if (borrow) {
      /* r + 2^256 now: adding L carries the 2^256 out. */
      carry = 0;
      for (i = 0; i < 8; ++i) {
        wordwise =
            (uint64_t)r[i] + (i < 4 ? kOrderLow[i] : 0u) + (i == 7 ? 0x10000000u : 0u) + carry;
        r[i] = (uint32_t)wordwise;
        carry = (uint32_t)(wordwise >> 32);
      }
    }
  }
  for (i = 0; i < 32; ++i) out[i] = (uint8_t)(r[i / 4] >> (8 * (i % 4)));
}

void binsign_check_ed25519_challenge(uint8_t k[32], const uint8_t signature[64],
                                     const uint8_t public_key[32], const void* message,
                                     size_t size) {
  binsign_check_sha512_state sha512;
  uint8_t hash[64];
  binsign_check_sha512_init(&sha512);
  binsign_check_sha512_update(&sha512, signature, 32);
  binsign_check_sha512_update(&sha512, public_key, 32);
  binsign_check_sha512_update(&sha512, (const uint8_t*)message, size);
  binsign_check_sha512_finish(&sha512, hash);
  binsign_check_scalar_reduce(k, hash);
}
