/* SPDX-License-Identifier: MIT */
/* The portable SHA-1 block function under EVA, held to its contract: any
 * state, any bytes, one to MAX_BLOCKS blocks with exactly 64 * blocks
 * bytes behind the pointer (a read past them is an alarm). It reads bytes
 * one at a time, so the pointer's alignment makes no difference. */
#include <__fc_builtin.h>
#include <stdint.h>

#include "check_sha1_blocks.h"

#ifndef MAX_BLOCKS
#define MAX_BLOCKS 4u
#endif

static uint8_t store[64 * MAX_BLOCKS];
static uint32_t state[5];

void blocks_main(void) {
  uint32_t blocks;
  /*@ loop unroll MAX_BLOCKS; */
  for (blocks = 1; blocks <= MAX_BLOCKS; ++blocks) {
    Frama_C_make_unknown((char*)store, sizeof store);
    Frama_C_make_unknown((char*)state, sizeof state);
    /* The blocks end where the store ends. */
    binsign_check_sha1_blocks(state, store + sizeof store - 64 * blocks, blocks);
  }
}
