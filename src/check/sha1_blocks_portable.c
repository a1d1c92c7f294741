/* SPDX-License-Identifier: MIT */
/* SHA-1 blocks in portable C, built for size: one rolled loop, a 16-word
 * schedule, byte-wise big-endian loads (any alignment, any byte order).
 * The reference every core's block function is tested against, the one
 * for cores without their own, and the size-first one (BINSIGN_CHECK_SMALL).
 *
 *   Cortex-M3: code 316 B, 61.6 instructions per byte
 *   Cortex-M0: code 352 B, 93.1 instructions per byte
 *   RV32IMC:   code 448 B, 79.5 instructions per byte
 *   (tests/device/core.sh, GCC 12 -Os; the instructions are counted under
 *   qemu over a 64 KiB image) */
#include "check_sha1_blocks.h"

#ifdef BINSIGN_CHECK_SHA1_PORTABLE

/*@ requires 0 < n < 32;
    assigns \nothing;
*/
static uint32_t Rol32(uint32_t x, unsigned n) { return (x << n) | (x >> (32u - n)); }

/*@ requires \valid(state + (0 .. 4)) && \valid_read(block + (0 .. 63));
    requires \separated(state + (0 .. 4), block + (0 .. 63));
    assigns state[0 .. 4];
*/
static void Sha1Block(uint32_t state[5], const uint8_t* block) {
  uint32_t w[16];
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  unsigned i;
  /*@ loop invariant 0 <= i <= 80;
      loop assigns i, a, b, c, d, e, w[0 .. 15];
  */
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

void binsign_check_sha1_blocks(uint32_t state[5], const uint8_t* data, uint32_t blocks) {
  /*@ loop invariant 1 <= blocks <= \at(blocks, Pre);
      loop invariant data == \at(data, Pre) + 64 * (\at(blocks, Pre) - blocks);
      loop assigns blocks, data, state[0 .. 4];
  */
  do {
    Sha1Block(state, data);
    data += 64;
  } while (--blocks != 0);
}

#else
typedef int binsign_check_sha1_portable_unused;
#endif
