/* SPDX-License-Identifier: MIT */
/* SHA-1 blocks for ARMv7-M and ARMv8-M mainline (Cortex-M3, M4, M7, M33),
 * in Thumb-2.
 *
 *   code 844 B, 23.1 instructions per byte, 176 B stack
 *   (the same on M3, M4, M7 and M33: tests/device/core.sh, GCC 12 -Os;
 *   the instructions are counted under qemu over a 64 KiB image)
 *
 * What makes it fast: a+rol(a,5) is one add with a rotated operand, and so
 * is every use of c, d and e, which are kept rotated so that b is never
 * rotated on its own; rounds run five at a time, renaming a..e instead of
 * moving them; the message schedule is computed twenty words ahead into a
 * 36-word window (the sixteen words before a group of twenty rounds, and
 * the group's own), so every word lies at a fixed offset and no index
 * wraps. The window lives in this function's frame, so the compiler
 * accounts for the stack it takes. Registers: a..e r0..r4, r5 a temporary,
 * r6 the word pointer, r8 the round constant (a temporary between groups),
 * r11 the window, r12 the groups to do, lr the window's end. r7 (the frame
 * pointer at -O0) and r9 (the platform register) are left alone. */
#include "armv7m_load.h"
#include "check_sha1_blocks.h"

#ifdef BINSIGN_CHECK_SHA1_ARMV7M

/* The function's assembly is one string, longer than C99 asks compilers to
 * take (Clang's -Wpedantic says so); GCC and Clang take it. */
#pragma GCC diagnostic ignored "-Woverlength-strings"

/* Round i: e += rol(a,5) + f(b,c,d) + K + w, where c, d and e are held
 * rotated left by 2 (b's rotation is never done: the rounds that use the
 * value apply it through a rotated operand). The word is loaded by `load`. */
#define ROUND_HEAD(load, e) load "add " e ", r5, " e ", ror #2\n\t"
#define ROUND_TAIL(a, e) \
  "add " e               \
  ", r5\n\t"             \
  "add " e ", " e ", " a \
  ", ror #27\n\t"        \
  "add " e ", r8\n\t"
#define CHOOSE(load, a, b, c, d, e)                                     \
  ROUND_HEAD(load, e)                                                   \
  "eor r5, " c ", " d "\n\tand r5, " b ", r5, ror #2\n\teor r5, r5, " d \
  ", ror #2\n\t" ROUND_TAIL(a, e)
#define PARITY(load, a, b, c, d, e) \
  ROUND_HEAD(load, e) "eor r5, " c ", " d "\n\teor r5, " b ", r5, ror #2\n\t" ROUND_TAIL(a, e)
#define MAJORITY(load, a, b, c, d, e)                                  \
  ROUND_HEAD(load, e)                                                  \
  "and r5, " b ", " c ", ror #2\n\tadd " e ", r5\n\teor r5, " b ", " c \
  ", ror #2\n\tand r5, r5, " d ", ror #2\n\t" ROUND_TAIL(a, e)
/* Five rounds; the first load steps the word pointer past all five. */
#define FIVE(ROUND)                                             \
  ROUND("ldr r5, [r6], #20\n\t", "r0", "r1", "r2", "r3", "r4")  \
  ROUND("ldr r5, [r6, #-16]\n\t", "r4", "r0", "r1", "r2", "r3") \
  ROUND("ldr r5, [r6, #-12]\n\t", "r3", "r4", "r0", "r1", "r2") \
  ROUND("ldr r5, [r6, #-8]\n\t", "r2", "r3", "r4", "r0", "r1")  \
  ROUND("ldr r5, [r6, #-4]\n\t", "r1", "r2", "r3", "r4", "r0")
/* w[i] = rol(w[i-3] ^ w[i-8] ^ w[i-14] ^ w[i-16], 1), at r6, r6 += 4. */
#define SCHEDULE_WORD      \
  "ldr r5, [r6, #-12]\n\t" \
  "ldr r8, [r6, #-32]\n\t" \
  "eor r5, r8\n\t"         \
  "ldr r8, [r6, #-56]\n\t" \
  "eor r5, r8\n\t"         \
  "ldr r8, [r6, #-64]\n\t" \
  "eor r5, r8\n\t"         \
  "ror r5, r5, #31\n\t"    \
  "str r5, [r6], #4\n\t"
#define COPY_TWO "ldmia r6!, {r5, lr}\n\tstmia r8!, {r5, lr}\n\t"

void binsign_check_sha1_blocks(uint32_t state[5], const uint8_t* data, uint32_t blocks) {
  /* Words 0..35: the window; 36 and 37: state and data while the
   * registers are busy. */
  uint32_t window[38];
  register uint32_t* r0 __asm__("r0") = state;
  register const uint8_t* r1 __asm__("r1") = data;
  register uint32_t r2 __asm__("r2") = blocks;
  register uint32_t* r3 __asm__("r3") = window;
  __asm__ volatile(
      "str r0, [r3, #144]\n\t"
      "mov r11, r3\n\t"
      "add lr, r3, #144\n\t"
      /* Groups of twenty rounds still to do, four a block: the low two
       * bits of its negation number the group within its block. */
      "lsl r12, r2, #2\n\t"
      /* A block: its sixteen words, big-endian, to window[16..31]. */
      "0:\n\t"
      "add r6, r11, #64\n\t"
      "add r8, r11, #128\n\t"
      BINSIGN_ARMV7M_LOAD_BLOCK("r6", "r8")
      "str r1, [r11, #148]\n\t"
      "ldr r8, [r11, #144]\n\t"
      "ldmia r8, {r0-r4}\n\t"
      "ror r2, r2, #30\n\t"
      "ror r3, r3, #30\n\t"
      "ror r4, r4, #30\n\t"
      "b 3f\n\t"
      /* The next group: the sixteen words before it move down. */
      "2:\n\t"
      "add r6, r11, #80\n\t"
      "mov r8, r11\n\t" COPY_TWO COPY_TWO COPY_TWO COPY_TWO COPY_TWO COPY_TWO COPY_TWO COPY_TWO
      "add lr, r11, #144\n\t"
      "add r6, r11, #64\n\t"
      /* The schedule up to the window's end (4 words for the first group,
       * 20 for the others). */
      "3:\n\t" SCHEDULE_WORD SCHEDULE_WORD
      "cmp r6, lr\n\t"
      "bne 3b\n\t"
      "add r6, r11, #64\n\t"
      /* The group's constant, and its rounds. */
      "rsb r5, r12, #0\n\t"
      "and r5, r5, #3\n\t"
      "adr r8, 11f\n\t"
      "ldr r8, [r8, r5, lsl #2]\n\t"
      "tbb [pc, r5]\n\t"
      "12:\n\t"
      ".byte (7f - 12b) / 2, (8f - 12b) / 2, (6f - 12b) / 2, (8f - 12b) / 2\n\t"
      "7:\n\t" FIVE(CHOOSE)
      "cmp r6, lr\n\t"
      "bne 7b\n\t"
      "b 9f\n\t"
      "6:\n\t" FIVE(MAJORITY)
      "cmp r6, lr\n\t"
      "bne 6b\n\t"
      "b 9f\n\t"
      ".p2align 2\n\t"
      "11:\n\t"
      ".word 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6\n\t"
      "8:\n\t" FIVE(PARITY)
      "cmp r6, lr\n\t"
      "bne 8b\n\t"
      "9:\n\t"
      "sub r12, r12, #1\n\t"
      "tst r12, #3\n\t"
      "bne 2b\n\t"
      /* Into the state; the next block. */
      "ror r2, r2, #2\n\t"
      "ror r3, r3, #2\n\t"
      "ror r4, r4, #2\n\t"
      "ldr r8, [r11, #144]\n\t"
      "ldr r5, [r8]\n\t"
      "add r0, r5\n\t"
      "ldr r5, [r8, #4]\n\t"
      "add r1, r5\n\t"
      "ldr r5, [r8, #8]\n\t"
      "add r2, r5\n\t"
      "ldr r5, [r8, #12]\n\t"
      "add r3, r5\n\t"
      "ldr r5, [r8, #16]\n\t"
      "add r4, r5\n\t"
      "stmia r8, {r0-r4}\n\t"
      "ldr r1, [r11, #148]\n\t"
      "cmp r12, #0\n\t"
      "bne 0b\n\t"
      : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)
      :
      : "r4", "r5", "r6", "r8", "r11", "r12", "lr", "cc", "memory");
}

#else
typedef int binsign_check_sha1_armv7m_unused;
#endif
