/* SPDX-License-Identifier: MIT */
/* EVA's harness for the field arithmetic under the Ed25519 verifier, run
 * with unsigned overflow warned on: for every pair of tight elements (any
 * limb values within the bounds check_field25519.h states), each
 * operation wraps no limb and no 64-bit sum of products, and gives a
 * tight element again (the sum and the difference without the carry a
 * loose one, which the multiplication and the squaring also take). So any
 * chain of them, as the point arithmetic makes, stays within the bounds. */
#include "__fc_builtin.h"
#include "check_field25519.h"

/* Every loose element: each limb anywhere below the bound of a sum or a
 * difference of tight ones without the carry. */
static void Loose(binsign_check_fe* f) {
  unsigned i;
  for (i = 0; i < 10; ++i) {
    f->v[i] = Frama_C_unsigned_int_interval(
        0, i % 2 == 0 ? (1u << 26) + (1u << 27) - 1 : (1u << 25) + (1u << 26) + (1u << 18) - 1);
  }
}

/* Every tight element: each limb anywhere within its bound. */
static void Tight(binsign_check_fe* f) {
  unsigned i;
  for (i = 0; i < 10; ++i) {
    f->v[i] =
        Frama_C_unsigned_int_interval(0, i % 2 == 0 ? (1u << 26) - 1 : (1u << 25) + (1u << 18) - 1);
  }
}
void field_main(void) {
  binsign_check_fe f, g, out;
  uint8_t bytes[32];
  Tight(&f);
  Tight(&g);
  binsign_check_fe_mul(&out, &f, &g);
  /*@ assert tight_mul_0: out.v[0] < 67108864; */
  /*@ assert tight_mul_1: out.v[1] < 33816576; */
  /*@ assert tight_mul_2: out.v[2] < 67108864; */
  /*@ assert tight_mul_3: out.v[3] < 33816576; */
  /*@ assert tight_mul_4: out.v[4] < 67108864; */
  /*@ assert tight_mul_5: out.v[5] < 33816576; */
  /*@ assert tight_mul_6: out.v[6] < 67108864; */
  /*@ assert tight_mul_7: out.v[7] < 33816576; */
  /*@ assert tight_mul_8: out.v[8] < 67108864; */
  /*@ assert tight_mul_9: out.v[9] < 33816576; */
  binsign_check_fe_sq(&out, &f);
  /*@ assert tight_sq_0: out.v[0] < 67108864; */
  /*@ assert tight_sq_1: out.v[1] < 33816576; */
  /*@ assert tight_sq_2: out.v[2] < 67108864; */
  /*@ assert tight_sq_3: out.v[3] < 33816576; */
  /*@ assert tight_sq_4: out.v[4] < 67108864; */
  /*@ assert tight_sq_5: out.v[5] < 33816576; */
  /*@ assert tight_sq_6: out.v[6] < 67108864; */
  /*@ assert tight_sq_7: out.v[7] < 33816576; */
  /*@ assert tight_sq_8: out.v[8] < 67108864; */
  /*@ assert tight_sq_9: out.v[9] < 33816576; */
  binsign_check_fe_add(&out, &f, &g);
  /*@ assert tight_add_0: out.v[0] < 67108864; */
  /*@ assert tight_add_1: out.v[1] < 33816576; */
  /*@ assert tight_add_2: out.v[2] < 67108864; */
  /*@ assert tight_add_3: out.v[3] < 33816576; */
  /*@ assert tight_add_4: out.v[4] < 67108864; */
  /*@ assert tight_add_5: out.v[5] < 33816576; */
  /*@ assert tight_add_6: out.v[6] < 67108864; */
  /*@ assert tight_add_7: out.v[7] < 33816576; */
  /*@ assert tight_add_8: out.v[8] < 67108864; */
  /*@ assert tight_add_9: out.v[9] < 33816576; */
  binsign_check_fe_sub(&out, &f, &g);
  /*@ assert tight_sub_0: out.v[0] < 67108864; */
  /*@ assert tight_sub_1: out.v[1] < 33816576; */
  /*@ assert tight_sub_2: out.v[2] < 67108864; */
  /*@ assert tight_sub_3: out.v[3] < 33816576; */
  /*@ assert tight_sub_4: out.v[4] < 67108864; */
  /*@ assert tight_sub_5: out.v[5] < 33816576; */
  /*@ assert tight_sub_6: out.v[6] < 67108864; */
  /*@ assert tight_sub_7: out.v[7] < 33816576; */
  /*@ assert tight_sub_8: out.v[8] < 67108864; */
  /*@ assert tight_sub_9: out.v[9] < 33816576; */
  binsign_check_fe_add_loose(&out, &f, &g);
  /*@ assert loose_add_0: out.v[0] < 201326592; */
  /*@ assert loose_add_1: out.v[1] < 100925440; */
  /*@ assert loose_add_2: out.v[2] < 201326592; */
  /*@ assert loose_add_3: out.v[3] < 100925440; */
  /*@ assert loose_add_4: out.v[4] < 201326592; */
  /*@ assert loose_add_5: out.v[5] < 100925440; */
  /*@ assert loose_add_6: out.v[6] < 201326592; */
  /*@ assert loose_add_7: out.v[7] < 100925440; */
  /*@ assert loose_add_8: out.v[8] < 201326592; */
  /*@ assert loose_add_9: out.v[9] < 100925440; */
  binsign_check_fe_sub_loose(&out, &f, &g);
  /*@ assert loose_sub_0: out.v[0] < 201326592; */
  /*@ assert loose_sub_1: out.v[1] < 100925440; */
  /*@ assert loose_sub_2: out.v[2] < 201326592; */
  /*@ assert loose_sub_3: out.v[3] < 100925440; */
  /*@ assert loose_sub_4: out.v[4] < 201326592; */
  /*@ assert loose_sub_5: out.v[5] < 100925440; */
  /*@ assert loose_sub_6: out.v[6] < 201326592; */
  /*@ assert loose_sub_7: out.v[7] < 100925440; */
  /*@ assert loose_sub_8: out.v[8] < 201326592; */
  /*@ assert loose_sub_9: out.v[9] < 100925440; */
  Loose(&f);
  Loose(&g);
  binsign_check_fe_mul(&out, &f, &g);
  /*@ assert tight_loose_mul_0: out.v[0] < 67108864; */
  /*@ assert tight_loose_mul_1: out.v[1] < 33816576; */
  /*@ assert tight_loose_mul_2: out.v[2] < 67108864; */
  /*@ assert tight_loose_mul_3: out.v[3] < 33816576; */
  /*@ assert tight_loose_mul_4: out.v[4] < 67108864; */
  /*@ assert tight_loose_mul_5: out.v[5] < 33816576; */
  /*@ assert tight_loose_mul_6: out.v[6] < 67108864; */
  /*@ assert tight_loose_mul_7: out.v[7] < 33816576; */
  /*@ assert tight_loose_mul_8: out.v[8] < 67108864; */
  /*@ assert tight_loose_mul_9: out.v[9] < 33816576; */
  binsign_check_fe_sq(&out, &f);
  /*@ assert tight_loose_sq_0: out.v[0] < 67108864; */
  /*@ assert tight_loose_sq_1: out.v[1] < 33816576; */
  /*@ assert tight_loose_sq_2: out.v[2] < 67108864; */
  /*@ assert tight_loose_sq_3: out.v[3] < 33816576; */
  /*@ assert tight_loose_sq_4: out.v[4] < 67108864; */
  /*@ assert tight_loose_sq_5: out.v[5] < 33816576; */
  /*@ assert tight_loose_sq_6: out.v[6] < 67108864; */
  /*@ assert tight_loose_sq_7: out.v[7] < 33816576; */
  /*@ assert tight_loose_sq_8: out.v[8] < 67108864; */
  /*@ assert tight_loose_sq_9: out.v[9] < 33816576; */
  Tight(&f);
  binsign_check_fe_to_bytes(bytes, &f);
  binsign_check_fe_from_bytes(&out, bytes);
}
