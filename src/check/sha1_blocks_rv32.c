/* SPDX-License-Identifier: MIT */
/* SHA-1 blocks for 32-bit RISC-V (RV32I and up; compressed where the
 * compiler targets C).
 *
 *   code 550 B, 46.9 instructions per byte, 112 B stack
 *   (RV32IMC: tests/device/core.sh rv32, GCC 12 -Os; the instructions are
 *   counted under qemu over a 64 KiB image)
 *
 * Without a rotate instruction a round costs fifteen instructions, so the
 * rounds are rolled (six moves a round) to keep the code small, and the
 * schedule is renewed twenty words at a time in a 20-word ring
 * (sha1_ring.h), so no index wraps. Only caller-saved registers are used,
 * and s0 and s1 for the compressed forms (s0 is saved and restored here:
 * it is the frame pointer at -O0): a..e a0..a4, a5 and t0, t1 temporaries, s0 the cursor, s1 the
 * round constant, a6 the ring, a7 the state, t2 the data, t3 the blocks
 * left, t4 the group, t5 and t6 ends. */
#include "check_sha1_blocks.h"
#include "sha1_ring.h"

#ifdef BINSIGN_CHECK_SHA1_RV32

/* e += w + K + f(b,c,d) + rol(a,5); b = ror(b,2); then a..e renamed. */
#define ROUND_HEAD(label) label ":\n\tlw a5, 0(s0)\n\tadd a4, a4, a5\n\tadd a4, a4, s1\n\t"
#define ROUND_TAIL(label)                                                          \
  "add a4, a4, a5\n\tslli t0, a0, 5\n\tsrli t1, a0, 27\n\tadd a4, a4, t0\n\t"      \
  "add a4, a4, t1\n\tslli a5, a1, 30\n\tsrli a1, a1, 2\n\tor a1, a1, a5\n\t"       \
  "mv a5, a4\n\tmv a4, a3\n\tmv a3, a2\n\tmv a2, a1\n\tmv a1, a0\n\tmv a0, a5\n\t" \
  "addi s0, s0, 4\n\tbne s0, t5, " label "b\n\t"
#define CHOOSE(label) \
  ROUND_HEAD(label)   \
  "mv a5, a2\n\txor a5, a5, a3\n\tand a5, a5, a1\n\txor a5, a5, a3\n\t" ROUND_TAIL(label)
#define PARITY(label) \
  ROUND_HEAD(label) "mv a5, a1\n\txor a5, a5, a2\n\txor a5, a5, a3\n\t" ROUND_TAIL(label)
#define MAJORITY(label)                                            \
  ROUND_HEAD(label)                                                \
  "mv a5, a1\n\tand a5, a5, a2\n\tadd a4, a4, a5\n\tmv a5, a1\n\t" \
  "xor a5, a5, a2\n\tand a5, a5, a3\n\t" ROUND_TAIL(label)
/* One run of the ring's renewal (sha1_ring.h). */
#define RENEW(count, w3, w8, w14, w16, slot, label) \
  "mv s0, a6\n\taddi t6, a6, " BINSIGN_STRING(count) " * 4\n" label ":\n\t"                             \
  "lw a5, " BINSIGN_STRING(w3) " * 4(s0)\n\tlw s1, " BINSIGN_STRING(w8) " * 4(s0)\n\txor a5, a5, s1\n\t"           \
  "lw s1, " BINSIGN_STRING(w14) " * 4(s0)\n\txor a5, a5, s1\n\tlw s1, " BINSIGN_STRING(w16) " * 4(s0)\n\t"         \
  "xor a5, a5, s1\n\tsrli s1, a5, 31\n\tslli a5, a5, 1\n\tor a5, a5, s1\n\t"             \
  "sw a5, " BINSIGN_STRING(slot) " * 4(s0)\n\taddi s0, s0, 4\n\tbne s0, t6, " label "b\n\t"

void binsign_check_sha1_blocks(uint32_t state[5], const uint8_t* data, uint32_t blocks) {
  /* Words 0..19: the ring; 20: s0 while it is the cursor. */
  uint32_t ring[21];
  register uint32_t* a7 __asm__("a7") = state;
  register const uint8_t* t2 __asm__("t2") = data;
  register uint32_t t3 __asm__("t3") = blocks;
  register uint32_t* a6 __asm__("a6") = ring;
  __asm__ volatile(
      "sw s0, 80(a6)\n\t"
      "addi t5, a6, 80\n\t"
      /* A block: its sixteen words, big-endian, to ring[0..15]. */
      "0:\n\t"
      "mv s0, a6\n\t"
      "addi t6, a6, 64\n\t"
      "1:\n\t"
      "lbu a5, 0(t2)\n\t"
      "slli a5, a5, 24\n\t"
      "lbu t0, 1(t2)\n\t"
      "slli t0, t0, 16\n\t"
      "or a5, a5, t0\n\t"
      "lbu t0, 2(t2)\n\t"
      "slli t0, t0, 8\n\t"
      "or a5, a5, t0\n\t"
      "lbu t0, 3(t2)\n\t"
      "or a5, a5, t0\n\t"
      "sw a5, 0(s0)\n\t"
      "addi t2, t2, 4\n\t"
      "addi s0, s0, 4\n\t"
      "bne s0, t6, 1b\n\t"
      "lw a0, 0(a7)\n\t"
      "lw a1, 4(a7)\n\t"
      "lw a2, 8(a7)\n\t"
      "lw a3, 12(a7)\n\t"
      "lw a4, 16(a7)\n\t"
      "li t4, 0\n\t"
      "j 5f\n\t"
      /* The ring renewed for the next group: slots 0..15 here, 16..19 below. */
      "4:\n\t" BINSIGN_RING_RENEW_0_TO_15(RENEW)
      "5:\n\t" BINSIGN_RING_RENEW_16_TO_19(RENEW)
      /* The group's constant, and its rounds. */
      "mv s0, a6\n\t"
      "li t0, 2\n\t"
      "beqz t4, 6f\n\t"
      "beq t4, t0, 7f\n\t"
      "li s1, 0x6ED9EBA1\n\t"
      "li t0, 3\n\t"
      "bne t4, t0, 8f\n\t"
      "li s1, 0xCA62C1D6\n\t"
      "8:\n\t" PARITY("81")
      "j 9f\n\t"
      "6:\n\t"
      "li s1, 0x5A827999\n\t" CHOOSE("61")
      "j 9f\n\t"
      "7:\n\t"
      "li s1, 0x8F1BBCDC\n\t" MAJORITY("71")
      "9:\n\t"
      "addi t4, t4, 1\n\t"
      "li t0, 4\n\t"
      "bne t4, t0, 4b\n\t"
      /* Into the state; the next block. */
      "mv s1, a7\n\t"
      "lw a5, 0(s1)\n\t"
      "add a0, a0, a5\n\t"
      "sw a0, 0(s1)\n\t"
      "lw a5, 4(s1)\n\t"
      "add a1, a1, a5\n\t"
      "sw a1, 4(s1)\n\t"
      "lw a5, 8(s1)\n\t"
      "add a2, a2, a5\n\t"
      "sw a2, 8(s1)\n\t"
      "lw a5, 12(s1)\n\t"
      "add a3, a3, a5\n\t"
      "sw a3, 12(s1)\n\t"
      "lw a5, 16(s1)\n\t"
      "add a4, a4, a5\n\t"
      "sw a4, 16(s1)\n\t"
      "addi t3, t3, -1\n\t"
      "bnez t3, 0b\n\t"
      "lw s0, 80(a6)\n\t"
      : "+r"(a7), "+r"(t2), "+r"(t3), "+r"(a6)
      :
      : "a0", "a1", "a2", "a3", "a4", "a5", "t0", "t1", "t4", "t5", "t6", "s1", "memory");
}

#else
typedef int binsign_check_sha1_rv32_unused;
#endif
