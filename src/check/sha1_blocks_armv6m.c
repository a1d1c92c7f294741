/* SPDX-License-Identifier: MIT */
/* SHA-1 blocks for ARMv6-M and ARMv8-M baseline (Cortex-M0, M0+, M23), in
 * Thumb-1.
 *
 *   code 588 B, 39.2 instructions per byte, 128 B stack
 *   (Cortex-M0: tests/device/core.sh m0, GCC 12 -Os; the instructions
 *   are counted under qemu over a 64 KiB image)
 *
 * Thumb-1 has eight registers for most work, no rotated operands and no
 * negative offsets, so this one is rolled where the ARMv7-M one is
 * unrolled: rounds go two at a time (six moves put a..e back in their
 * registers), and the schedule is renewed twenty words at a time in a
 * 20-word ring (sha1_ring.h). Registers: a..e r0..r4, r5 and r6 temporaries,
 * r7 the cursor (saved and restored here: it is the frame pointer at -O0),
 * r8 the round constant, r10 the ring's end, r11 the ring, r12 the group,
 * lr a loop's end. */
#include "check_sha1_blocks.h"
#include "sha1_ring.h"

#ifdef BINSIGN_CHECK_SHA1_ARMV6M

/* GCC hands Thumb-1 inline assembly over in divided syntax. */
#if defined(__clang__)
#define SYNTAX_UNIFIED
#define SYNTAX_DIVIDED
#else
#define SYNTAX_UNIFIED ".syntax unified\n\t"
#define SYNTAX_DIVIDED ".syntax divided\n\t"
#endif
#define ROUND_HEAD(e) "ldm r7!, {r5}\n\tadds " e ", r5\n\tadd " e ", r8\n\t"
#define ROUND_TAIL(a, b, e)                                                   \
  "adds " e ", r6\n\tmovs r6, #27\n\tmov r5, " a "\n\trors r5, r6\n\tadds " e \
  ", r5\n\tmovs r6, #2\n\trors " b ", r6\n\t"
#define CHOOSE(a, b, c, d, e) \
  ROUND_HEAD(e)               \
  "mov r6, " c "\n\teors r6, " d "\n\tands r6, " b "\n\teors r6, " d "\n\t" ROUND_TAIL(a, b, e)
#define PARITY(a, b, c, d, e) \
  ROUND_HEAD(e) "mov r6, " b "\n\teors r6, " c "\n\teors r6, " d "\n\t" ROUND_TAIL(a, b, e)
#define MAJORITY(a, b, c, d, e)                                                       \
  ROUND_HEAD(e)                                                                       \
  "mov r6, " b "\n\tands r6, " c "\n\tadds " e ", r6\n\tmov r6, " b "\n\teors r6, " c \
  "\n\tands r6, " d "\n\t" ROUND_TAIL(a, b, e)
/* Two rounds, then a..e back to r0..r4, until the ring's end. */
#define TWENTY(ROUND, label) \
  "mov r7, r11\n" label ":\n\t" ROUND("r0", "r1", "r2", "r3", "r4")                          \
      ROUND("r4", "r0", "r1", "r2", "r3") "mov r5, r0\n\tmov r0, r3\n\tmov r3, r1\n\tmov r1, " \
                                          "r4\n\tmov r4, r2\n\tmov r2, r5\n\t"               \
                                          "cmp r7, r10\n\tbne " label "b\n\t"
/* One run of the ring's renewal (sha1_ring.h). */
#define RENEW(count, w3, w8, w14, w16, slot, label) \
  "mov r7, r11\n\tmov r6, r11\n\tadds r6, #" BINSIGN_STRING(count) " * 4\n\tmov lr, r6\n" label        \
  ":\n\t"                                                                                \
  "ldr r5, [r7, #" BINSIGN_STRING(w3) " * 4]\n\tldr r6, [r7, #" BINSIGN_STRING(w8) " * 4]\n\teors r5, r6\n\t"     \
  "ldr r6, [r7, #" BINSIGN_STRING(w14) " * 4]\n\teors r5, r6\n\tldr r6, [r7, #" BINSIGN_STRING(w16) " * 4]\n\t"   \
  "eors r5, r6\n\tmovs r6, #31\n\trors r5, r6\n\tstr r5, [r7, #" BINSIGN_STRING(slot) " * 4]\n\t"    \
  "adds r7, #4\n\tcmp r7, lr\n\tbne " label "b\n\t"

void binsign_check_sha1_blocks(uint32_t state[5], const uint8_t* data, uint32_t blocks) {
  /* Words 0..19: the ring; 20..23: state, data, blocks and r7 while the
   * registers are busy. */
  uint32_t ring[24];
  register uint32_t* r0 __asm__("r0") = state;
  register const uint8_t* r1 __asm__("r1") = data;
  register uint32_t r2 __asm__("r2") = blocks;
  register uint32_t* r3 __asm__("r3") = ring;
  __asm__ volatile(
      SYNTAX_UNIFIED
      "str r0, [r3, #80]\n\t"
      "str r2, [r3, #88]\n\t"
      "str r7, [r3, #92]\n\t"
      "mov r11, r3\n\t"
      "adds r3, #80\n\t"
      "mov r10, r3\n\t"
      /* A block: its sixteen words, big-endian, to ring[0..15]; whole
       * words when the data is aligned, bytes when not. */
      "0:\n\t"
      "mov r7, r11\n\t"
      "movs r2, #64\n\t"
      "add r2, r7\n\t"
      "lsls r5, r1, #30\n\t"
      "bne 2f\n\t"
      "1:\n\t"
      "ldm r1!, {r5}\n\t"
      "rev r5, r5\n\t"
      "stm r7!, {r5}\n\t"
      "cmp r7, r2\n\t"
      "bne 1b\n\t"
      "b 3f\n\t"
      "2:\n\t"
      "ldrb r5, [r1, #0]\n\t"
      "lsls r5, r5, #24\n\t"
      "ldrb r6, [r1, #1]\n\t"
      "lsls r6, r6, #16\n\t"
      "orrs r5, r6\n\t"
      "ldrb r6, [r1, #2]\n\t"
      "lsls r6, r6, #8\n\t"
      "orrs r5, r6\n\t"
      "ldrb r6, [r1, #3]\n\t"
      "orrs r5, r6\n\t"
      "stm r7!, {r5}\n\t"
      "adds r1, #4\n\t"
      "cmp r7, r2\n\t"
      "bne 2b\n\t"
      "3:\n\t"
      "str r1, [r7, #84 - 64]\n\t"
      "ldr r5, [r7, #80 - 64]\n\t"
      "ldm r5!, {r0, r1, r2, r3, r4}\n\t"
      "movs r5, #0\n\t"
      "mov r12, r5\n\t"
      "b 5f\n\t"
      /* The ring renewed for the next group: slots 0..15 here, 16..19 below. */
      "4:\n\t" BINSIGN_RING_RENEW_0_TO_15(RENEW)
      "5:\n\t" BINSIGN_RING_RENEW_16_TO_19(RENEW)
      /* The group's constant, and its rounds. */
      "adr r5, 11f\n\t"
      "mov r6, r12\n\t"
      "lsls r6, r6, #2\n\t"
      "ldr r5, [r5, r6]\n\t"
      "mov r8, r5\n\t"
      "cmp r6, #0\n\t"
      "beq 6f\n\t"
      "cmp r6, #8\n\t"
      "beq 7f\n\t" TWENTY(PARITY, "8")
      "b 9f\n\t"
      ".p2align 2\n\t"
      "11:\n\t"
      ".word 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xCA62C1D6\n\t"
      "6:\n\t" TWENTY(CHOOSE, "61")
      "b 9f\n\t"
      "7:\n\t" TWENTY(MAJORITY, "71")
      "9:\n\t"
      "mov r6, r12\n\t"
      "adds r6, #1\n\t"
      "mov r12, r6\n\t"
      "cmp r6, #4\n\t"
      "beq 10f\n\t"
      "b 4b\n\t"
      "10:\n\t"
      /* Into the state; the next block. */
      "mov r7, r11\n\t"
      "ldr r7, [r7, #80]\n\t"
      "ldr r5, [r7, #0]\n\t"
      "adds r0, r5\n\t"
      "ldr r5, [r7, #4]\n\t"
      "adds r1, r5\n\t"
      "ldr r5, [r7, #8]\n\t"
      "adds r2, r5\n\t"
      "ldr r5, [r7, #12]\n\t"
      "adds r3, r5\n\t"
      "ldr r5, [r7, #16]\n\t"
      "adds r4, r5\n\t"
      "stm r7!, {r0, r1, r2, r3, r4}\n\t"
      "mov r7, r11\n\t"
      "ldr r1, [r7, #84]\n\t"
      "ldr r2, [r7, #88]\n\t"
      "subs r2, #1\n\t"
      "str r2, [r7, #88]\n\t"
      "beq 12f\n\t"
      "b 0b\n\t"
      "12:\n\t"
      "ldr r7, [r7, #92]\n\t" SYNTAX_DIVIDED
      : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)
      :
      : "r4", "r5", "r6", "r8", "r10", "r11", "r12", "lr", "cc", "memory");
}

#else
typedef int binsign_check_sha1_armv6m_unused;
#endif
