/* SPDX-License-Identifier: MIT */
/* The field multiplication this core builds against the portable C one,
 * limb for limb: the assembly does the same products, sums and carries,
 * so its limbs must be the C's exactly, for factors anywhere within the
 * bounds the multiplication takes (tight and loose, and each limb at its
 * top), with the output one of the factors or apart. The exit status is
 * the number of disagreements, up to 100. On cores that build the C
 * itself the two are the same code. */
#include <stdint.h>

#include "device.h"

/* The portable code, under other names. */
#define BINSIGN_CHECK_PORTABLE_FIELD 1
#define binsign_check_fe_from_bytes portable_fe_from_bytes
#define binsign_check_fe_to_bytes portable_fe_to_bytes
#define binsign_check_fe_add portable_fe_add
#define binsign_check_fe_sub portable_fe_sub
#define binsign_check_fe_add_loose portable_fe_add_loose
#define binsign_check_fe_sub_loose portable_fe_sub_loose
#define binsign_check_fe_mul portable_fe_mul
#define binsign_check_fe_sq portable_fe_sq
#define binsign_check_fe_pow22523 portable_fe_pow22523
#define binsign_check_fe_invert portable_fe_invert
#define binsign_check_fe_is_zero portable_fe_is_zero
#define binsign_check_fe_is_odd portable_fe_is_odd
#define binsign_check_fe_equal portable_fe_equal
#include "check_field25519.c"
#undef binsign_check_fe_mul

/* The build's own. */
void binsign_check_fe_mul(binsign_check_fe* out, const binsign_check_fe* f,
                          const binsign_check_fe* g);

/* xorshift32: the boards give no writable static data. */
static uint32_t Random(uint32_t* state) {
  *state ^= *state << 13;
  *state ^= *state >> 17;
  *state ^= *state << 5;
  return *state;
}

/* Limb i's bound, exclusive: loose or tight. */
static uint32_t Bound(unsigned i, int loose) {
  if (loose) return i % 2 == 0 ? (1u << 26) + (1u << 27) : (1u << 25) + (1u << 26) + (1u << 18);
  return i % 2 == 0 ? 1u << 26 : (1u << 25) + (1u << 18);
}

/* Each limb random below its bound, at the bound's top or 0, by `kind`. */
static void Fill(binsign_check_fe* f, unsigned kind, int loose, uint32_t* state) {
  unsigned i;
  for (i = 0; i < 10; ++i) {
    const uint32_t top = Bound(i, loose) - 1u;
    switch (kind % 4) {
      case 0:
        f->v[i] = Random(state) % (top + 1u);
        break;
      case 1:
        f->v[i] = top;
        break;
      case 2:
        f->v[i] = Random(state) & 1u ? top : Random(state) % (top + 1u);
        break;
      default:
        f->v[i] = Random(state) & 1u ? 0 : top;
        break;
    }
  }
}

/* Limb by limb: a struct copy may be a memcpy call, and there is no C
 * library. */
static void Copy(binsign_check_fe* out, const binsign_check_fe* f) {
  unsigned i;
  for (i = 0; i < 10; ++i) out->v[i] = f->v[i];
}

static int Same(const binsign_check_fe* f, const binsign_check_fe* g) {
  unsigned i;
  for (i = 0; i < 10; ++i) {
    if (f->v[i] != g->v[i]) return 0;
  }
  return 1;
}

void device_main(void) {
  unsigned round, wrong = 0;
  uint32_t state = 0x9E3779B9u;
  for (round = 0; round < 3000; ++round) {
    binsign_check_fe f, g, expected, got;
    Fill(&f, round, (int)(round / 4 % 2), &state);
    Fill(&g, round / 8, (int)(round / 16 % 2), &state);
    portable_fe_mul(&expected, &f, &g);
    switch (round % 3) {
      case 0:
        binsign_check_fe_mul(&got, &f, &g);
        break;
      case 1:
        Copy(&got, &f);
        binsign_check_fe_mul(&got, &got, &g);
        break;
      default:
        Copy(&got, &g);
        binsign_check_fe_mul(&got, &f, &got);
        break;
    }
    if (!Same(&got, &expected)) ++wrong;
    /* f times itself, through the one pointer. */
    portable_fe_mul(&expected, &f, &f);
    Copy(&got, &f);
    binsign_check_fe_mul(&got, &got, &got);
    if (!Same(&got, &expected)) ++wrong;
  }
  device_exit(wrong > 100 ? 100 : (int)wrong);
}
