/* SPDX-License-Identifier: MIT */
/* The 20-word ring of the message schedule that the rolled block functions
 * (ARMv6-M, RV32) keep: slots 0..15 take a block's words, and before each
 * group of twenty rounds every slot is renewed in place,
 *   w[t] = rol(w[t-3] ^ w[t-8] ^ w[t-14] ^ w[t-16], 1),
 * where a word before slot 0 is the one twenty slots on, still unrenewed.
 * Five runs of slots see the four words at fixed offsets, and with a cursor
 * that starts at the ring for each run every offset is 0 or more (Thumb-1
 * and compressed RISC-V loads take no negative ones):
 *   RUN(slots, w[t-3], w[t-8], w[t-14], w[t-16], slot t, label)
 * offsets in words from the cursor, which steps one word a slot. The
 * first group's slots 16..19 need only the last run. */
#ifndef BINSIGN_CHECK_SHA1_RING_H
#define BINSIGN_CHECK_SHA1_RING_H

#define BINSIGN_STRING(x) #x

/* Slots 0..15, renewed for a group after the first. */
#define BINSIGN_RING_RENEW_0_TO_15(RUN) \
  RUN(3, 17, 12, 6, 4, 0, "41")         \
  RUN(5, 0, 15, 9, 7, 3, "42") RUN(6, 5, 0, 14, 12, 8, "43") RUN(2, 11, 6, 0, 18, 14, "44")
/* Slots 16..19, for every group. */
#define BINSIGN_RING_RENEW_16_TO_19(RUN) RUN(4, 13, 8, 2, 0, 16, "45")

#endif
