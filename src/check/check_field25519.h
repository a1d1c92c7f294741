/* SPDX-License-Identifier: MIT */
/* Arithmetic modulo p = 2^255 - 19 for Ed25519, in ten 32-bit limbs of
 * alternately 26 and 25 bits: limb i holds bits ceil(25.5 i) and up, so
 * that a product's limbs fit 64 bits with room for the sums.
 *
 * Bounds. A "tight" element has limbs below 2^26 (even i) and 2^25 + 2^18
 * (odd i). Every function here takes tight elements and gives tight ones
 * (the multiplication and the squaring take loose ones too, below), so
 * that no limb and no 64-bit sum of products ever wraps: a coefficient of
 * a product is ten products of 32-bit factors below 2^28 and 2^32, below
 * 2^63. tests/proof/field_main.c has EVA show it for every input within
 * the bounds. The value of a tight element lies below 2p; only
 * binsign_check_fe_to_bytes gives the canonical one. */
#ifndef BINSIGN_CHECK_FIELD25519_H
#define BINSIGN_CHECK_FIELD25519_H

#include <stdint.h>

/* The multiplication: portable C, or Thumb-2 assembly for ARMv7-M and
 * ARMv8-M mainline (field25519_mul_armv7m.c); and in the C, the 32 x 32
 * -> 64-bit products made of 16-bit ones on ARMv6-M and ARMv8-M
 * baseline, which multiply 32 x 32 -> 32 only. Chosen here and only here
 * from the compiler's own macros. BINSIGN_CHECK_PORTABLE_FIELD forces
 * the C. The assembly is GCC-style inline assembly (GCC, Clang). */
#if !defined(BINSIGN_CHECK_PORTABLE_FIELD) && defined(__GNUC__) && defined(__thumb2__) &&      \
    (defined(__ARM_ARCH_7M__) || defined(__ARM_ARCH_7EM__) || defined(__ARM_ARCH_8M_MAIN__) || \
     defined(__ARM_ARCH_8_1M_MAIN__))
#define BINSIGN_CHECK_FIELD_ARMV7M 1
#endif
#if defined(__ARM_ARCH_6M__) || defined(__ARM_ARCH_8M_BASE__)
#define BINSIGN_CHECK_FIELD_NARROW_MULTIPLY 1
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct binsign_check_fe {
  uint32_t v[10];
} binsign_check_fe;

/*@ predicate tight(binsign_check_fe* f) =
      \valid_read(f) &&
      \forall integer i; 0 <= i < 10 ==> f->v[i] < (i % 2 == 0 ? (1 << 26) : (1 << 25) + (1 << 18));
*/

/* The 255 low bits of 32 little-endian bytes; the top bit is left out. */
void binsign_check_fe_from_bytes(binsign_check_fe* out, const uint8_t bytes[32]);
/* The canonical 32 little-endian bytes (the value below p). */
void binsign_check_fe_to_bytes(uint8_t bytes[32], const binsign_check_fe* f);

void binsign_check_fe_add(binsign_check_fe* out, const binsign_check_fe* f,
                          const binsign_check_fe* g);
void binsign_check_fe_sub(binsign_check_fe* out, const binsign_check_fe* f,
                          const binsign_check_fe* g);
/* f + g and f - g without the carry, of tight f and g: "loose", limbs
 * below 2^26 + 2^27 (even i) and 2^25 + 2^26 + 2^18 (odd i), operands for
 * binsign_check_fe_mul and _sq only, which take loose elements as well as
 * tight ones and give tight ones. */
void binsign_check_fe_add_loose(binsign_check_fe* out, const binsign_check_fe* f,
                                const binsign_check_fe* g);
void binsign_check_fe_sub_loose(binsign_check_fe* out, const binsign_check_fe* f,
                                const binsign_check_fe* g);
void binsign_check_fe_mul(binsign_check_fe* out, const binsign_check_fe* f,
                          const binsign_check_fe* g);
void binsign_check_fe_sq(binsign_check_fe* out, const binsign_check_fe* f);
/* f^(2^252 - 3), for square roots; f^(p - 2), the inverse (0 for 0).
 * `out` serves as a temporary: it must not be f. */
void binsign_check_fe_pow22523(binsign_check_fe* out, const binsign_check_fe* f);
void binsign_check_fe_invert(binsign_check_fe* out, const binsign_check_fe* f);

/* 1 when f is 0 modulo p; the low bit of f's canonical value. */
int binsign_check_fe_is_zero(const binsign_check_fe* f);
int binsign_check_fe_is_odd(const binsign_check_fe* f);
/* 1 when f and g are equal modulo p. */
int binsign_check_fe_equal(const binsign_check_fe* f, const binsign_check_fe* g);

#ifdef __cplusplus
}
#endif

#endif
