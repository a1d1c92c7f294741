/* SPDX-License-Identifier: MIT */
#include "check_field25519.h"

#define MASK26 0x3FFFFFFu
#define MASK25 0x1FFFFFFu

/* Bits at which each limb starts: ceil(25.5 i). */
static const unsigned kLimbStart[10] = {0, 26, 51, 77, 102, 128, 153, 179, 204, 230};

/* Limbs below 2^28 made tight, the carry out of the top limb folded back
 * into limb 0 times 19 (2^255 = 19 modulo p). Written out: a loop with a
 * width per limb costs a third more in the multiplications' callers. */
static void Carry(uint32_t v[10]) {
  v[1] += v[0] >> 26;
  v[0] &= MASK26;
  v[2] += v[1] >> 25;
  v[1] &= MASK25;
  v[3] += v[2] >> 26;
  v[2] &= MASK26;
  v[4] += v[3] >> 25;
  v[3] &= MASK25;
  v[5] += v[4] >> 26;
  v[4] &= MASK26;
  v[6] += v[5] >> 25;
  v[5] &= MASK25;
  v[7] += v[6] >> 26;
  v[6] &= MASK26;
  v[8] += v[7] >> 25;
  v[7] &= MASK25;
  v[9] += v[8] >> 26;
  v[8] &= MASK26;
  v[0] += 19u * (v[9] >> 25);
  v[9] &= MASK25;
  v[1] += v[0] >> 26;
  v[0] &= MASK26;
}

/* Inlined where GCC and Clang can be told to: called apart, its ten 64-bit
 * coefficients go through memory, a fifth of a verify's time on Cortex-M3. */
#ifdef __GNUC__
#define BINSIGN_INLINE __attribute__((always_inline)) inline
#else
#define BINSIGN_INLINE
#endif

/* A 32 x 32 -> 64-bit product. ARMv6-M and ARMv8-M baseline multiply
 * only 32 x 32 -> 32: there a 64-bit product in C is a library call for
 * a 64 x 64 product, which took four fifths of a verify on Cortex-M0;
 * from 16-bit halves it takes a fraction of that. */
#ifdef BINSIGN_CHECK_FIELD_NARROW_MULTIPLY
/* Written out at every product, the size-first build keeps it apart. */
#ifdef BINSIGN_CHECK_SMALL
static uint64_t Mul(uint32_t a, uint32_t b) {
#else
static BINSIGN_INLINE uint64_t Mul(uint32_t a, uint32_t b) {
#endif
  const uint32_t a0 = a & 0xFFFFu, a1 = a >> 16, b0 = b & 0xFFFFu, b1 = b >> 16;
  uint64_t product = (uint64_t)(a1 * b1) << 32 | a0 * b0;
  product += (uint64_t)(a0 * b1) << 16;
  return product + ((uint64_t)(a1 * b0) << 16);
}
/* 19 x for a 64-bit x below 2^59, which is a 64 x 32-bit product too
 * (and GCC makes one of the shifts and sums 19 x is). */
#define Times19(x) (Mul((uint32_t)(x), 19u) + ((uint64_t)(19u * (uint32_t)((x) >> 32)) << 32))
#else
#define Mul(a, b) ((uint64_t)(a) * (b))
#define Times19(x) (19u * (x))
#endif

/* 64-bit coefficients below 2^62 made tight. */
static BINSIGN_INLINE void CarryWide(binsign_check_fe* out, uint64_t c[10]) {
  uint64_t top;
  c[1] += c[0] >> 26;
  out->v[0] = (uint32_t)c[0] & MASK26;
  c[2] += c[1] >> 25;
  out->v[1] = (uint32_t)c[1] & MASK25;
  c[3] += c[2] >> 26;
  out->v[2] = (uint32_t)c[2] & MASK26;
  c[4] += c[3] >> 25;
  out->v[3] = (uint32_t)c[3] & MASK25;
  c[5] += c[4] >> 26;
  out->v[4] = (uint32_t)c[4] & MASK26;
  c[6] += c[5] >> 25;
  out->v[5] = (uint32_t)c[5] & MASK25;
  c[7] += c[6] >> 26;
  out->v[6] = (uint32_t)c[6] & MASK26;
  c[8] += c[7] >> 25;
  out->v[7] = (uint32_t)c[7] & MASK25;
  c[9] += c[8] >> 26;
  out->v[8] = (uint32_t)c[8] & MASK26;
  out->v[9] = (uint32_t)c[9] & MASK25;
  top = out->v[0] + Times19(c[9] >> 25);
  out->v[0] = (uint32_t)top & MASK26;
  out->v[1] += (uint32_t)(top >> 26);
}

void binsign_check_fe_from_bytes(binsign_check_fe* out, const uint8_t bytes[32]) {
  unsigned i;
  for (i = 0; i < 10; ++i) {
    const unsigned start = kLimbStart[i];
    const unsigned width = i % 2 == 0 ? 26u : 25u;
    /* The limb's bits lie in the four bytes from start / 8 (bit 255, the
     * 32nd byte's top, is masked off with the rest above the limb). */
    uint32_t word = 0;
    unsigned b;
    for (b = 0; b < 4 && start / 8 + b < 32; ++b) {
      word |= (uint32_t)bytes[start / 8 + b] << (8 * b);
    }
    out->v[i] = word >> (start % 8) & ((1u << width) - 1u);
  }
}

void binsign_check_fe_to_bytes(uint8_t bytes[32], const binsign_check_fe* f) {
  uint32_t v[10];
  uint32_t q;
  unsigned i;
  for (i = 0; i < 10; ++i) v[i] = f->v[i];
  Carry(v);
  /* v < 2p now; q = 1 exactly when v >= p: v + 19 reaches 2^255. */
  q = (v[0] + 19u) >> 26;
  for (i = 1; i < 10; ++i) q = (v[i] + q) >> (i % 2 == 0 ? 26u : 25u);
  v[0] += 19u * q;
  for (i = 0; i < 9; ++i) {
    const unsigned bits = i % 2 == 0 ? 26u : 25u;
    v[i + 1] += v[i] >> bits;
    v[i] &= i % 2 == 0 ? MASK26 : MASK25;
  }
  v[9] &= MASK25; /* drops the 2^255 that v + 19q - ... carried out */
  for (i = 0; i < 32; ++i) bytes[i] = 0;
  for (i = 0; i < 10; ++i) {
    const unsigned start = kLimbStart[i];
    unsigned b;
    for (b = 0; b < 4 && start / 8 + b < 32; ++b) {
      bytes[start / 8 + b] |= (uint8_t)((uint64_t)v[i] << (start % 8) >> (8 * b));
    }
  }
}

void binsign_check_fe_add(binsign_check_fe* out, const binsign_check_fe* f,
                          const binsign_check_fe* g) {
  binsign_check_fe_add_loose(out, f, g);
  Carry(out->v);
}

/* The sums and differences are a quarter of a verify's field calls:
 * written out, each takes half the instructions of its loop. */
void binsign_check_fe_add_loose(binsign_check_fe* out, const binsign_check_fe* f,
                                const binsign_check_fe* g) {
  out->v[0] = f->v[0] + g->v[0];
  out->v[1] = f->v[1] + g->v[1];
  out->v[2] = f->v[2] + g->v[2];
  out->v[3] = f->v[3] + g->v[3];
  out->v[4] = f->v[4] + g->v[4];
  out->v[5] = f->v[5] + g->v[5];
  out->v[6] = f->v[6] + g->v[6];
  out->v[7] = f->v[7] + g->v[7];
  out->v[8] = f->v[8] + g->v[8];
  out->v[9] = f->v[9] + g->v[9];
}

/* 2p, limb by limb: above every tight limb, so that no limb goes below 0. */
#define TWO_P0 0x7FFFFDAu
#define TWO_P_EVEN 0x7FFFFFEu
#define TWO_P_ODD 0x3FFFFFEu

void binsign_check_fe_sub(binsign_check_fe* out, const binsign_check_fe* f,
                          const binsign_check_fe* g) {
  binsign_check_fe_sub_loose(out, f, g);
  Carry(out->v);
}

void binsign_check_fe_sub_loose(binsign_check_fe* out, const binsign_check_fe* f,
                                const binsign_check_fe* g) {
  out->v[0] = f->v[0] + TWO_P0 - g->v[0];
  out->v[1] = f->v[1] + TWO_P_ODD - g->v[1];
  out->v[2] = f->v[2] + TWO_P_EVEN - g->v[2];
  out->v[3] = f->v[3] + TWO_P_ODD - g->v[3];
  out->v[4] = f->v[4] + TWO_P_EVEN - g->v[4];
  out->v[5] = f->v[5] + TWO_P_ODD - g->v[5];
  out->v[6] = f->v[6] + TWO_P_EVEN - g->v[6];
  out->v[7] = f->v[7] + TWO_P_ODD - g->v[7];
  out->v[8] = f->v[8] + TWO_P_EVEN - g->v[8];
  out->v[9] = f->v[9] + TWO_P_ODD - g->v[9];
}

#ifndef BINSIGN_CHECK_FIELD_ARMV7M
/* A limb of one factor times a limb of the other lands at bit
 * ceil(25.5 i) + ceil(25.5 j): one bit above ceil(25.5 (i + j)) when both
 * are odd (f2), and past 2^255 it wraps to 19 times as much (g19). */
void binsign_check_fe_mul(binsign_check_fe* out, const binsign_check_fe* fe,
                          const binsign_check_fe* ge) {
  const uint32_t* f = fe->v;
  const uint32_t* g = ge->v;
  uint32_t f2[10];
  uint32_t g19[10];
  uint64_t c[10];
  f2[1] = 2u * f[1];
  f2[3] = 2u * f[3];
  f2[5] = 2u * f[5];
  f2[7] = 2u * f[7];
  f2[9] = 2u * f[9];
  g19[1] = 19u * g[1];
  g19[2] = 19u * g[2];
  g19[3] = 19u * g[3];
  g19[4] = 19u * g[4];
  g19[5] = 19u * g[5];
  g19[6] = 19u * g[6];
  g19[7] = 19u * g[7];
  g19[8] = 19u * g[8];
  g19[9] = 19u * g[9];
  c[0] = Mul(f[0], g[0]) + Mul(f2[1], g19[9]) + Mul(f[2], g19[8]) + Mul(f2[3], g19[7]) +
         Mul(f[4], g19[6]) + Mul(f2[5], g19[5]) + Mul(f[6], g19[4]) + Mul(f2[7], g19[3]) +
         Mul(f[8], g19[2]) + Mul(f2[9], g19[1]);
  c[1] = Mul(f[0], g[1]) + Mul(f[1], g[0]) + Mul(f[2], g19[9]) + Mul(f[3], g19[8]) +
         Mul(f[4], g19[7]) + Mul(f[5], g19[6]) + Mul(f[6], g19[5]) + Mul(f[7], g19[4]) +
         Mul(f[8], g19[3]) + Mul(f[9], g19[2]);
  c[2] = Mul(f[0], g[2]) + Mul(f2[1], g[1]) + Mul(f[2], g[0]) + Mul(f2[3], g19[9]) +
         Mul(f[4], g19[8]) + Mul(f2[5], g19[7]) + Mul(f[6], g19[6]) + Mul(f2[7], g19[5]) +
         Mul(f[8], g19[4]) + Mul(f2[9], g19[3]);
  c[3] = Mul(f[0], g[3]) + Mul(f[1], g[2]) + Mul(f[2], g[1]) + Mul(f[3], g[0]) + Mul(f[4], g19[9]) +
         Mul(f[5], g19[8]) + Mul(f[6], g19[7]) + Mul(f[7], g19[6]) + Mul(f[8], g19[5]) +
         Mul(f[9], g19[4]);
  c[4] = Mul(f[0], g[4]) + Mul(f2[1], g[3]) + Mul(f[2], g[2]) + Mul(f2[3], g[1]) + Mul(f[4], g[0]) +
         Mul(f2[5], g19[9]) + Mul(f[6], g19[8]) + Mul(f2[7], g19[7]) + Mul(f[8], g19[6]) +
         Mul(f2[9], g19[5]);
  c[5] = Mul(f[0], g[5]) + Mul(f[1], g[4]) + Mul(f[2], g[3]) + Mul(f[3], g[2]) + Mul(f[4], g[1]) +
         Mul(f[5], g[0]) + Mul(f[6], g19[9]) + Mul(f[7], g19[8]) + Mul(f[8], g19[7]) +
         Mul(f[9], g19[6]);
  c[6] = Mul(f[0], g[6]) + Mul(f2[1], g[5]) + Mul(f[2], g[4]) + Mul(f2[3], g[3]) + Mul(f[4], g[2]) +
         Mul(f2[5], g[1]) + Mul(f[6], g[0]) + Mul(f2[7], g19[9]) + Mul(f[8], g19[8]) +
         Mul(f2[9], g19[7]);
  c[7] = Mul(f[0], g[7]) + Mul(f[1], g[6]) + Mul(f[2], g[5]) + Mul(f[3], g[4]) + Mul(f[4], g[3]) +
         Mul(f[5], g[2]) + Mul(f[6], g[1]) + Mul(f[7], g[0]) + Mul(f[8], g19[9]) +
         Mul(f[9], g19[8]);
  c[8] = Mul(f[0], g[8]) + Mul(f2[1], g[7]) + Mul(f[2], g[6]) + Mul(f2[3], g[5]) + Mul(f[4], g[4]) +
         Mul(f2[5], g[3]) + Mul(f[6], g[2]) + Mul(f2[7], g[1]) + Mul(f[8], g[0]) +
         Mul(f2[9], g19[9]);
  c[9] = Mul(f[0], g[9]) + Mul(f[1], g[8]) + Mul(f[2], g[7]) + Mul(f[3], g[6]) + Mul(f[4], g[5]) +
         Mul(f[5], g[4]) + Mul(f[6], g[3]) + Mul(f[7], g[2]) + Mul(f[8], g[1]) + Mul(f[9], g[0]);
  CarryWide(out, c);
}

#endif

void binsign_check_fe_sq(binsign_check_fe* out, const binsign_check_fe* fe) {
  const uint32_t* f = fe->v;
  uint32_t f2[10];
  uint32_t f4[10];
  uint32_t f19[10];
  uint64_t c[10];
  f2[0] = 2u * f[0];
  f2[1] = 2u * f[1];
  f2[2] = 2u * f[2];
  f2[3] = 2u * f[3];
  f2[4] = 2u * f[4];
  f2[5] = 2u * f[5];
  f2[6] = 2u * f[6];
  f2[7] = 2u * f[7];
  f2[8] = 2u * f[8];
  f2[9] = 2u * f[9];
  f4[1] = 4u * f[1];
  f4[3] = 4u * f[3];
  f4[5] = 4u * f[5];
  f4[7] = 4u * f[7];
  f19[5] = 19u * f[5];
  f19[6] = 19u * f[6];
  f19[7] = 19u * f[7];
  f19[8] = 19u * f[8];
  f19[9] = 19u * f[9];
  c[0] = Mul(f[0], f[0]) + Mul(f4[1], f19[9]) + Mul(f2[2], f19[8]) + Mul(f4[3], f19[7]) +
         Mul(f2[4], f19[6]) + Mul(f2[5], f19[5]);
  c[1] = Mul(f2[0], f[1]) + Mul(f2[2], f19[9]) + Mul(f2[3], f19[8]) + Mul(f2[4], f19[7]) +
         Mul(f2[5], f19[6]);
  c[2] = Mul(f2[0], f[2]) + Mul(f2[1], f[1]) + Mul(f4[3], f19[9]) + Mul(f2[4], f19[8]) +
         Mul(f4[5], f19[7]) + Mul(f[6], f19[6]);
  c[3] = Mul(f2[0], f[3]) + Mul(f2[1], f[2]) + Mul(f2[4], f19[9]) + Mul(f2[5], f19[8]) +
         Mul(f2[6], f19[7]);
  c[4] = Mul(f2[0], f[4]) + Mul(f4[1], f[3]) + Mul(f[2], f[2]) + Mul(f4[5], f19[9]) +
         Mul(f2[6], f19[8]) + Mul(f2[7], f19[7]);
  c[5] = Mul(f2[0], f[5]) + Mul(f2[1], f[4]) + Mul(f2[2], f[3]) + Mul(f2[6], f19[9]) +
         Mul(f2[7], f19[8]);
  c[6] = Mul(f2[0], f[6]) + Mul(f4[1], f[5]) + Mul(f2[2], f[4]) + Mul(f2[3], f[3]) +
         Mul(f4[7], f19[9]) + Mul(f[8], f19[8]);
  c[7] = Mul(f2[0], f[7]) + Mul(f2[1], f[6]) + Mul(f2[2], f[5]) + Mul(f2[3], f[4]) +
         Mul(f2[8], f19[9]);
  c[8] = Mul(f2[0], f[8]) + Mul(f4[1], f[7]) + Mul(f2[2], f[6]) + Mul(f4[3], f[5]) +
         Mul(f[4], f[4]) + Mul(f2[9], f19[9]);
  c[9] =
      Mul(f2[0], f[9]) + Mul(f2[1], f[8]) + Mul(f2[2], f[7]) + Mul(f2[3], f[6]) + Mul(f2[4], f[5]);
  CarryWide(out, c);
}

/* f^(2^n) */
static void SquareTimes(binsign_check_fe* out, const binsign_check_fe* f, unsigned n) {
  unsigned i;
  binsign_check_fe_sq(out, f);
  for (i = 1; i < n; ++i) binsign_check_fe_sq(out, out);
}

/* f^(2^250 - 1) in `out`, and f^11 in `f11`: the shared start of both
 * exponentiations, an addition chain of 11 multiplies and 249 squarings.
 * `out` serves as the third temporary. */
static void Pow2250m1(binsign_check_fe* out, binsign_check_fe* f11, const binsign_check_fe* f) {
  binsign_check_fe t0, t1;
  binsign_check_fe_sq(&t0, f);         /* f^2 */
  SquareTimes(&t1, &t0, 2);            /* f^8 */
  binsign_check_fe_mul(&t1, f, &t1);   /* f^9 */
  binsign_check_fe_mul(f11, &t0, &t1); /* f^11 */
  binsign_check_fe_sq(&t0, f11);       /* f^22 */
  binsign_check_fe_mul(&t0, &t1, &t0); /* f^31 = f^(2^5 - 1) */
  SquareTimes(&t1, &t0, 5);
  binsign_check_fe_mul(&t0, &t1, &t0); /* 2^10 - 1 */
  SquareTimes(&t1, &t0, 10);
  binsign_check_fe_mul(&t1, &t1, &t0); /* 2^20 - 1 */
  SquareTimes(out, &t1, 20);
  binsign_check_fe_mul(&t1, out, &t1); /* 2^40 - 1 */
  SquareTimes(&t1, &t1, 10);
  binsign_check_fe_mul(&t0, &t1, &t0); /* 2^50 - 1 */
  SquareTimes(&t1, &t0, 50);
  binsign_check_fe_mul(&t1, &t1, &t0); /* 2^100 - 1 */
  SquareTimes(out, &t1, 100);
  binsign_check_fe_mul(&t1, out, &t1); /* 2^200 - 1 */
  SquareTimes(&t1, &t1, 50);
  binsign_check_fe_mul(out, &t1, &t0); /* 2^250 - 1 */
}

void binsign_check_fe_pow22523(binsign_check_fe* out, const binsign_check_fe* f) {
  binsign_check_fe f11;
  Pow2250m1(out, &f11, f);
  SquareTimes(out, out, 2);          /* 2^252 - 4 */
  binsign_check_fe_mul(out, out, f); /* 2^252 - 3 */
}

void binsign_check_fe_invert(binsign_check_fe* out, const binsign_check_fe* f) {
  binsign_check_fe f11;
  Pow2250m1(out, &f11, f);
  SquareTimes(out, out, 5);             /* 2^255 - 32 */
  binsign_check_fe_mul(out, out, &f11); /* 2^255 - 21 = p - 2 */
}

int binsign_check_fe_is_zero(const binsign_check_fe* f) {
  uint8_t bytes[32];
  uint8_t any = 0;
  unsigned i;
  binsign_check_fe_to_bytes(bytes, f);
  for (i = 0; i < 32; ++i) any |= bytes[i];
  return any == 0;
}

int binsign_check_fe_is_odd(const binsign_check_fe* f) {
  uint8_t bytes[32];
  binsign_check_fe_to_bytes(bytes, f);
  return bytes[0] & 1;
}

int binsign_check_fe_equal(const binsign_check_fe* f, const binsign_check_fe* g) {
  binsign_check_fe difference;
  binsign_check_fe_sub(&difference, f, g);
  return binsign_check_fe_is_zero(&difference);
}
