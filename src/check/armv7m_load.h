/* SPDX-License-Identifier: MIT */
/* For the Thumb-2 block functions: a block's sixteen big-endian words from
 * r1 (left past them) to the words at register `to`, which ends at `end`.
 * Word loads and REV when r1 is word-aligned; byte by byte when it is
 * not, since word loads from it would fault where the bootloader traps
 * unaligned accesses. Overwrites r0 and r5; uses the local labels 20 to
 * 22. */
#ifndef BINSIGN_CHECK_ARMV7M_LOAD_H
#define BINSIGN_CHECK_ARMV7M_LOAD_H

#define BINSIGN_ARMV7M_WORD(to) "ldr r5, [r1], #4\n\trev r5, r5\n\tstr r5, [" to "], #4\n\t"
#define BINSIGN_ARMV7M_WORDS(to) \
  BINSIGN_ARMV7M_WORD(to) BINSIGN_ARMV7M_WORD(to) BINSIGN_ARMV7M_WORD(to) BINSIGN_ARMV7M_WORD(to)
#define BINSIGN_ARMV7M_BYTES(to)                                         \
  "ldrb r5, [r1]\n\tldrb r0, [r1, #1]\n\torr r5, r0, r5, lsl #8\n\t"     \
  "ldrb r0, [r1, #2]\n\torr r5, r0, r5, lsl #8\n\tldrb r0, [r1, #3]\n\t" \
  "orr r5, r0, r5, lsl #8\n\tadds r1, #4\n\tstr r5, [" to "], #4\n\t"
/* clang-format off */
#define BINSIGN_ARMV7M_LOAD_BLOCK(to, end)                         \
  "tst r1, #3\n\tbne 21f\n\t"                                     \
  "20:\n\t" BINSIGN_ARMV7M_WORDS(to)                               \
  "cmp " to ", " end "\n\tbne 20b\n\tb 22f\n\t"                    \
  "21:\n\t" BINSIGN_ARMV7M_BYTES(to)                               \
  "cmp " to ", " end "\n\tbne 21b\n\t"                             \
  "22:\n\t"
/* clang-format on */

#endif
