/* SPDX-License-Identifier: MIT */
#include "check_sha1.h"

#include "check_sha1_blocks.h"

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
    const uint32_t used = sha1->length % 64u;
    uint32_t take = 64u - used;
    if (take > size) take = size;
    if (take == 64u) {
      /* Whole blocks straight from the caller's bytes, all in one call. */
      take = size & ~(uint32_t)63u;
      binsign_check_sha1_blocks(sha1->state, data, take / 64u);
    } else {
      uint32_t i;
      for (i = 0; i < take; ++i) sha1->block[used + i] = data[i];
      if (used + take == 64u) binsign_check_sha1_blocks(sha1->state, sha1->block, 1);
    }
    sha1->length += take;
    data += take;
    size -= take;
  }
}

void binsign_check_sha1_finish(binsign_check_sha1* sha1, uint8_t digest[20]) {
  const uint32_t length = sha1->length;
  uint8_t tail[8];
  unsigned i;
  /* 0x80, zeros up to 56 bytes into a block, and the message length in
   * bits, 64 bits big-endian: the top 3 bits of the 32-bit byte count go
   * to the high word. Byte by byte, for size: it runs once. */
  tail[0] = 0x80u;
  binsign_check_sha1_update(sha1, tail, 1);
  tail[0] = 0;
  while (sha1->length % 64u != 56u) binsign_check_sha1_update(sha1, tail, 1);
  for (i = 0; i < 8; ++i) {
    tail[i] = (uint8_t)((i < 4 ? length >> 29 : length << 3) >> (24 - 8 * (i & 3)));
  }
  binsign_check_sha1_update(sha1, tail, 8);
  for (i = 0; i < 20; ++i) digest[i] = (uint8_t)(sha1->state[i / 4] >> (24 - 8 * (i % 4)));
}
