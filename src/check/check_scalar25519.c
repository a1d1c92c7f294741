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

/* The 64-byte little-endian number modulo L, bit by bit from the top:
 * r stays below L, 2r + 1 below 2^254. */
static void ReduceModOrder(uint8_t out[32], const uint8_t wide[64]) {
  uint32_t r[8];
  uint32_t order[8];
  unsigned i;
  int bit;
  for (i = 0; i < 8; ++i) {
    r[i] = 0;
    order[i] = (uint32_t)kOrder[4 * i] | (uint32_t)kOrder[4 * i + 1] << 8 |
               (uint32_t)kOrder[4 * i + 2] << 16 | (uint32_t)kOrder[4 * i + 3] << 24;
  }
  for (bit = 511; bit >= 0; --bit) {
    int below = 0;
    for (i = 7; i > 0; --i) r[i] = r[i] << 1 | r[i - 1] >> 31;
    r[0] = r[0] << 1 | (uint32_t)(wide[bit / 8] >> (bit % 8) & 1u);
    for (i = 8; i-- > 0;) {
      if (r[i] != order[i]) {
        below = r[i] < order[i];
        break;
      }
    }
    if (!below) {
      uint32_t borrow = 0;
      for (i = 0; i < 8; ++i) {
        const uint32_t subtrahend = order[i] + borrow;
        const uint32_t next = (subtrahend < borrow) | (r[i] < subtrahend);
        r[i] -= subtrahend;
        borrow = next;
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
  ReduceModOrder(k, hash);
}
