/* SPDX-License-Identifier: MIT */
/* SHA-256 blocks for ARMv7-M and ARMv8-M mainline (Cortex-M3, M4, M7,
 * M33), in Thumb-2.
 *
 * What makes it fast: each of the three rotations' sums is two EORs and
 * an ADD with a rotated operand (Sigma1(e) = ror(e ^ ror(e, 5) ^
 * ror(e, 19), 6), Sigma0(a) = ror(a ^ ror(a, 11) ^ ror(a, 20), 2)); the
 * rounds run eight at a time, renaming a..h instead of moving them. The
 * schedule is a ring of sixteen words in this function's frame (so the
 * compiler accounts for the stack it takes): the block's words, then
 * after each sixteen rounds the next sixteen over them, in place, four
 * runs of fixed offsets between the places where the ring wraps.
 * Registers: a..h r0-r6 and r8 in the rounds, r10 and r11 temporaries, r12
 * the schedule word, lr the round constant; the schedule spills h and the
 * round constants' place and uses r8 and lr too. r7 (the frame pointer at
 * -O0) and r9 (the platform register) are left alone. */
#include "armv7m_load.h"
#include "check_sha256.h"

#ifdef BINSIGN_CHECK_SHA256_ARMV7M

/* The function's assembly is one string, longer than C99 asks compilers to
 * take (Clang's -Wpedantic says so); GCC and Clang take it. */
#pragma GCC diagnostic ignored "-Woverlength-strings"

/* One round: h becomes the new a, d the new e. */
/* clang-format off */
#define ROUND(a, b, c, d, e, f, g, h)       \
  "ldr r10, [lr], #4\n\t"                   \
  "ldr r11, [r12], #4\n\t"                  \
  "add " h ", r10\n\t"                      \
  "add " h ", r11\n\t"                      \
  "eor r10, " f ", " g "\n\t"               \
  "and r10, " e "\n\t"                      \
  "eor r10, " g "\n\t"                      \
  "add " h ", r10\n\t"                      \
  "eor r10, " e ", " e ", ror #5\n\t"       \
  "eor r10, r10, " e ", ror #19\n\t"        \
  "add " h ", " h ", r10, ror #6\n\t"       \
  "add " d ", " h "\n\t"                    \
  "eor r10, " a ", " a ", ror #11\n\t"      \
  "eor r10, r10, " a ", ror #20\n\t"        \
  "add " h ", " h ", r10, ror #2\n\t"       \
  "orr r10, " a ", " b "\n\t"               \
  "and r10, " c "\n\t"                      \
  "and r11, " a ", " b "\n\t"               \
  "orr r10, r11\n\t"                        \
  "add " h ", r10\n\t"
#define EIGHT                                                \
  ROUND("r0", "r1", "r2", "r3", "r4", "r5", "r6", "r8")      \
  ROUND("r8", "r0", "r1", "r2", "r3", "r4", "r5", "r6")      \
  ROUND("r6", "r8", "r0", "r1", "r2", "r3", "r4", "r5")      \
  ROUND("r5", "r6", "r8", "r0", "r1", "r2", "r3", "r4")      \
  ROUND("r4", "r5", "r6", "r8", "r0", "r1", "r2", "r3")      \
  ROUND("r3", "r4", "r5", "r6", "r8", "r0", "r1", "r2")      \
  ROUND("r2", "r3", "r4", "r5", "r6", "r8", "r0", "r1")      \
  ROUND("r1", "r2", "r3", "r4", "r5", "r6", "r8", "r0")
/* w[t] = s1(w[t-2]) + w[t-7] + s0(w[t-15]) + w[t-16], into the slot of
 * w[t-16] at r12, r12 += 4; the other three at these offsets from it in
 * the ring of sixteen. Uses r8, r10, r11 and lr. */
#define SCHEDULE_WORD(w15, w7, w2)      \
  "ldr r10, [r12, #" #w15 "]\n\t"       \
  "ror r11, r10, #7\n\t"                \
  "eor r11, r11, r10, ror #18\n\t"      \
  "eor r11, r11, r10, lsr #3\n\t"       \
  "ldr r10, [r12]\n\t"                  \
  "add r11, r10\n\t"                    \
  "ldr r10, [r12, #" #w7 "]\n\t"        \
  "add r11, r10\n\t"                    \
  "ldr r10, [r12, #" #w2 "]\n\t"        \
  "ror r8, r10, #17\n\t"                \
  "eor r8, r8, r10, ror #19\n\t"        \
  "eor r8, r8, r10, lsr #10\n\t"        \
  "add r11, r8\n\t"                     \
  "str r11, [r12], #4\n\t"
/* clang-format on */

void binsign_check_sha256_blocks(uint32_t state[8], const uint8_t* data, size_t blocks) {
  /* Words 0..15: the ring of the block's schedule, sixteen words at a
   * time; 16..20: state, data, the blocks left, and the round constants'
   * place and h while the schedule's next words are computed. */
  uint32_t window[21];
  register uint32_t* r0 __asm__("r0") = state;
  register const uint8_t* r1 __asm__("r1") = data;
  register size_t r2 __asm__("r2") = blocks;
  register uint32_t* r3 __asm__("r3") = window;
  __asm__ volatile(
      "str r0, [r3, #64]\n\t"
      "str r2, [r3, #72]\n\t"
      "mov r8, r3\n\t"
      /* A block: its sixteen words, big-endian, to the ring. */
      "0:\n\t"
      "mov r12, r8\n\t"
      "add r6, r8, #64\n\t"
      BINSIGN_ARMV7M_LOAD_BLOCK("r12", "r6")
      "str r1, [r8, #68]\n\t"
      "mov r12, r8\n\t"
      "ldr r8, [r8, #64]\n\t"
      "ldm r8, {r0-r6, r8}\n\t"
      "adr lr, 9f\n\t"
      /* The rounds, eight at a time, sixteen over the ring (the constants
       * are 64-byte aligned: bit 5 of their place is clear after sixteen). */
      "5:\n\t" EIGHT
      "tst lr, #32\n\t"
      "bne 5b\n\t"
      "adr r10, 10f\n\t"
      "cmp lr, r10\n\t"
      "beq 6f\n\t"
      /* The next sixteen words over the last, in place; where a word's
       * neighbour in the ring wraps round, its offset changes. */
      "sub r12, #64\n\t"
      "str lr, [r12, #76]\n\t"
      "str r8, [r12, #80]\n\t"
      SCHEDULE_WORD(4, 36, 56) SCHEDULE_WORD(4, 36, 56)
      "add lr, r12, #20\n\t"
      "1:\n\t" SCHEDULE_WORD(4, 36, -8)
      "cmp r12, lr\n\t"
      "bne 1b\n\t"
      "add lr, r12, #32\n\t"
      "2:\n\t" SCHEDULE_WORD(4, -28, -8) SCHEDULE_WORD(4, -28, -8)
      "cmp r12, lr\n\t"
      "bne 2b\n\t"
      SCHEDULE_WORD(-60, -28, -8)
      "ldr lr, [r12, #12]\n\t"
      "ldr r8, [r12, #16]\n\t"
      "sub r12, #64\n\t"
      "b 5b\n\t"
      /* Into the state; the next block. */
      "6:\n\t"
      "ldr r10, [r12]\n\t"
      "ldr r11, [r10]\n\t"
      "add r0, r11\n\t"
      "ldr r11, [r10, #4]\n\t"
      "add r1, r11\n\t"
      "ldr r11, [r10, #8]\n\t"
      "add r2, r11\n\t"
      "ldr r11, [r10, #12]\n\t"
      "add r3, r11\n\t"
      "ldr r11, [r10, #16]\n\t"
      "add r4, r11\n\t"
      "ldr r11, [r10, #20]\n\t"
      "add r5, r11\n\t"
      "ldr r11, [r10, #24]\n\t"
      "add r6, r11\n\t"
      "ldr r11, [r10, #28]\n\t"
      "add r8, r11\n\t"
      "stm r10, {r0-r6, r8}\n\t"
      "sub r8, r12, #64\n\t"
      "ldr r1, [r12, #4]\n\t"
      "ldr r2, [r12, #8]\n\t"
      "subs r2, #1\n\t"
      "str r2, [r12, #8]\n\t"
      "bne 0b\n\t"
      "b 11f\n\t"
      /* The round constants (FIPS 180-4, 4.2.2). */
      ".p2align 6\n\t"
      "9:\n\t"
      ".word 0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5\n\t"
      ".word 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5\n\t"
      ".word 0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3\n\t"
      ".word 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174\n\t"
      ".word 0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC\n\t"
      ".word 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA\n\t"
      ".word 0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7\n\t"
      ".word 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967\n\t"
      ".word 0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13\n\t"
      ".word 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85\n\t"
      ".word 0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3\n\t"
      ".word 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070\n\t"
      ".word 0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5\n\t"
      ".word 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3\n\t"
      ".word 0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208\n\t"
      ".word 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2\n\t"
      "10:\n\t"
      "11:\n\t"
      : "+r"(r0), "+r"(r1), "+r"(r2), "+r"(r3)
      :
      : "r4", "r5", "r6", "r8", "r10", "r11", "r12", "lr", "cc", "memory");
}

#else
typedef int binsign_check_sha256_armv7m_unused;
#endif
