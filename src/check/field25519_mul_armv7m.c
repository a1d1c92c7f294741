/* SPDX-License-Identifier: MIT */
/* The field multiplication for ARMv7-M and ARMv8-M mainline (Cortex-M3,
 * M4, M7, M33), in Thumb-2: the same products, sums and carries as the
 * portable one, limb for limb, with fewer loads.
 *
 * What makes it fast: f's limbs 0 to 6 stay in registers; g's limbs, and
 * each multiple of them a product takes (19 g_j past 2^255, 2 g_j where
 * both limbs are odd, 38 g_j for both), are laid out in a table so that
 * the two words two neighbouring products of a coefficient take are
 * always next to each other: one LDRD for two UMLALs. Write Q[m] for the
 * factor of f_i in coefficient k, m = 10 + k - i: g_(m-10) for m >= 10,
 * 19 g_m below. Coefficients with k odd take Q[m] for every i; with k even,
 * the odd i take 2 Q[m]. So the table holds, for each even e, the three
 * words 2 Q[e - 1], Q[e], Q[e + 1]: an odd coefficient's pairs are
 * (Q[e], Q[e + 1]), an even one's (2 Q[e - 1], Q[e]). Word 3 e / 2 + 1 is
 * Q[e], word 3 (m - 1) / 2 + 2 is Q[m] for odd m, word 3 (m + 1) / 2 is
 * 2 Q[m]; f's limbs 7 to 9 follow at words 30 to 32, and words 0 and 1
 * (2 Q[-1] and Q[0], which no product takes) hold the out and f pointers.
 *
 * Each coefficient is summed in r1:r2 on top of the carry out of the one
 * below, its limb stored to `out` and the carry shifted down; limbs 0 and
 * 1 take the top carry times 19 at the end. `out` may be f or g: both are
 * read whole before the first store. Registers: r0 the table, r1:r2 the
 * sum, r3 and lr the factors loaded, r4-r6, r8, r10-r12 f_0 to f_6. r7
 * (the frame pointer at -O0) and r9 (the platform register) are left
 * alone. The table lives in this function's frame, so the compiler
 * accounts for the stack it takes. */
#include "check_field25519.h"

#ifdef BINSIGN_CHECK_FIELD_ARMV7M

/* The function's assembly is one string, longer than C99 asks compilers to
 * take (Clang's -Wpedantic says so); GCC and Clang take it. */
#pragma GCC diagnostic ignored "-Woverlength-strings"

#define STR(x) #x
/* clang-format off */
/* Two products from the table words at `at` (for fb) and at + 4 (for fa). */
#define PAIR(fa, fb, at)                     \
  "ldrd r3, lr, [r0, #" STR(at) "]\n\t"      \
  "umlal r1, r2, " #fa ", lr\n\t"            \
  "umlal r1, r2, " #fb ", r3\n\t"
/* The same, starting the sum: coefficient 0 has no carry in. */
#define FIRST_PAIR(fa, fb, at)               \
  "ldrd r3, lr, [r0, #" STR(at) "]\n\t"      \
  "umull r1, r2, " #fa ", lr\n\t"            \
  "umlal r1, r2, " #fb ", r3\n\t"
/* One product of a limb held in a register. */
#define ONE(fa, at)                     \
  "ldr r3, [r0, #" STR(at) "]\n\t"      \
  "umlal r1, r2, " #fa ", r3\n\t"
/* One product of a limb of f from the table (7 to 9). */
#define LOADED(limb, at)                  \
  "ldr r3, [r0, #" STR(limb) "]\n\t"      \
  "ldr lr, [r0, #" STR(at) "]\n\t"        \
  "umlal r1, r2, r3, lr\n\t"
/* The coefficient's limb, 26 or 25 bits, to out + `at`, and the carry. */
#define END26(at)                       \
  "bic r3, r1, #0xFC000000\n\t"         \
  "ldr lr, [r0]\n\t"                    \
  "str r3, [lr, #" STR(at) "]\n\t"      \
  "lsrs r1, r1, #26\n\t"                \
  "orr r1, r1, r2, lsl #6\n\t"          \
  "lsrs r2, r2, #26\n\t"
#define END25(at)                       \
  "bic r3, r1, #0xFE000000\n\t"         \
  "ldr lr, [r0]\n\t"                    \
  "str r3, [lr, #" STR(at) "]\n\t"      \
  "lsrs r1, r1, #25\n\t"                \
  "orr r1, r1, r2, lsl #7\n\t"          \
  "lsrs r2, r2, #25\n\t"
/* clang-format on */

void binsign_check_fe_mul(binsign_check_fe* out, const binsign_check_fe* f,
                          const binsign_check_fe* g) {
  uint32_t table[33];
  register uint32_t* t __asm__("r0") = table;
  register binsign_check_fe* o __asm__("r1") = out;
  register const binsign_check_fe* a __asm__("r2") = f;
  register const binsign_check_fe* b __asm__("r3") = g;
  __asm__ volatile(
      "str r1, [r0]\n\t"
      "str r2, [r0, #4]\n\t"
      "str r3, [r0, #120]\n\t"
      /* Words 16 to 23: g0, g1, 2 g1, g2, g3, 2 g3, g4, g5. */
      "ldm r3, {r1, r2, r4, r5, r8, r10}\n\t"
      "lsls r3, r2, #1\n\t"
      "lsls r6, r5, #1\n\t"
      "add r11, r0, #64\n\t"
      "stm r11, {r1, r2, r3, r4, r5, r6, r8, r10}\n\t"
      /* Words 2 to 9: 19 g1, 38 g1, 19 g2, 19 g3, 38 g3, 19 g4, 19 g5,
       * 38 g5 (g5 stays in r10). */
      "mov lr, #19\n\t"
      "mul r1, r2, lr\n\t"
      "mul r2, r3, lr\n\t"
      "mul r3, r4, lr\n\t"
      "mul r4, r5, lr\n\t"
      "mul r5, r6, lr\n\t"
      "mul r6, r8, lr\n\t"
      "mul r8, r10, lr\n\t"
      "lsl r11, r8, #1\n\t"
      "add r12, r0, #8\n\t"
      "stm r12, {r1, r2, r3, r4, r5, r6, r8, r11}\n\t"
      /* Words 24 to 29: 2 g5, g6, g7, 2 g7, g8, g9. */
      "ldr r12, [r0, #120]\n\t"
      "ldrd r2, r3, [r12, #24]\n\t"
      "ldrd r5, r6, [r12, #32]\n\t"
      "lsl r1, r10, #1\n\t"
      "lsls r4, r3, #1\n\t"
      "add r11, r0, #96\n\t"
      "stm r11, {r1, r2, r3, r4, r5, r6}\n\t"
      /* Words 10 to 15: 19 g6, 19 g7, 38 g7, 19 g8, 19 g9, 38 g9. */
      "mul r1, r2, lr\n\t"
      "mul r2, r3, lr\n\t"
      "mul r3, r4, lr\n\t"
      "mul r4, r5, lr\n\t"
      "mul r5, r6, lr\n\t"
      "lsls r6, r5, #1\n\t"
      "add r11, r0, #40\n\t"
      "stm r11, {r1, r2, r3, r4, r5, r6}\n\t"
      /* f7 to f9 to words 30 to 32, f0 to f6 to registers. */
      "ldr r12, [r0, #4]\n\t"
      "ldrd r1, r2, [r12, #28]\n\t"
      "ldr r3, [r12, #36]\n\t"
      "strd r1, r2, [r0, #120]\n\t"
      "str r3, [r0, #128]\n\t"
      "ldm r12, {r4, r5, r6, r8, r10, r11, r12}\n\t"
      /* coefficient 0 */ FIRST_PAIR(r4, r5, 60) PAIR(r6, r8, 48) PAIR(r10, r11, 36) ONE(r12, 28)
          LOADED(120, 24) LOADED(124, 16) LOADED(128, 12) END26(0)
      /* coefficient 1 */ PAIR(r4, r5, 64) PAIR(r6, r8, 52) PAIR(r10, r11, 40) ONE(r12, 32)
          LOADED(120, 28) LOADED(124, 20) LOADED(128, 16) END25(4)
      /* coefficient 2 */ PAIR(r4, r5, 72) PAIR(r6, r8, 60) PAIR(r10, r11, 48) ONE(r12, 40)
          LOADED(120, 36) LOADED(124, 28) LOADED(128, 24) END26(8)
      /* coefficient 3 */ PAIR(r4, r5, 76) PAIR(r6, r8, 64) PAIR(r10, r11, 52) ONE(r12, 44)
          LOADED(120, 40) LOADED(124, 32) LOADED(128, 28) END25(12)
      /* coefficient 4 */ PAIR(r4, r5, 84) PAIR(r6, r8, 72) PAIR(r10, r11, 60) ONE(r12, 52)
          LOADED(120, 48) LOADED(124, 40) LOADED(128, 36) END26(16)
      /* coefficient 5 */ PAIR(r4, r5, 88) PAIR(r6, r8, 76) PAIR(r10, r11, 64) ONE(r12, 56)
          LOADED(120, 52) LOADED(124, 44) LOADED(128, 40) END25(20)
      /* coefficient 6 */ PAIR(r4, r5, 96) PAIR(r6, r8, 84) PAIR(r10, r11, 72) ONE(r12, 64)
          LOADED(120, 60) LOADED(124, 52) LOADED(128, 48) END26(24)
      /* coefficient 7 */ PAIR(r4, r5, 100) PAIR(r6, r8, 88) PAIR(r10, r11, 76) ONE(r12, 68)
          LOADED(120, 64) LOADED(124, 56) LOADED(128, 52) END25(28)
      /* coefficient 8 */ PAIR(r4, r5, 108) PAIR(r6, r8, 96) PAIR(r10, r11, 84) ONE(r12, 76)
          LOADED(120, 72) LOADED(124, 64) LOADED(128, 60) END26(32)
      /* coefficient 9 */ PAIR(r4, r5, 112) PAIR(r6, r8, 100) PAIR(r10, r11, 88) ONE(r12, 80)
          LOADED(120, 76) LOADED(124, 68) LOADED(128, 64) END25(36)
      /* Limbs 0 and 1 take 19 times the carry out of limb 9. */
      "mov r3, #19\n\t"
      "umull r4, r5, r1, r3\n\t"
      "mla r5, r2, r3, r5\n\t"
      "ldr lr, [r0]\n\t"
      "ldr r1, [lr]\n\t"
      "adds r4, r4, r1\n\t"
      "adc r5, r5, #0\n\t"
      "bic r1, r4, #0xFC000000\n\t"
      "str r1, [lr]\n\t"
      "lsrs r4, r4, #26\n\t"
      "orr r4, r4, r5, lsl #6\n\t"
      "ldr r1, [lr, #4]\n\t"
      "add r1, r1, r4\n\t"
      "str r1, [lr, #4]\n\t"
      : "+r"(t), "+r"(o), "+r"(a), "+r"(b)
      :
      : "r4", "r5", "r6", "r8", "r10", "r11", "r12", "lr", "cc", "memory");
}

#endif
