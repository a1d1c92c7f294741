/* SPDX-License-Identifier: MIT */
/* EVA's harness for the field arithmetic under the Ed25519 verifier, run
 * with unsigned overflow warned on: for every pair of tight elements (any
 * limb values within the bounds check_field25519.h states), each
 * operation wraps no limb and no 64-bit sum of products, and gives a
 * tight element again. So any chain of them, as the point arithmetic
 * makes, stays within the bounds. */
#include "__fc_builtin.h"
#include "check_field25519.h"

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
  binsign_check_fe_to_bytes(bytes, &f);
  binsign_check_fe_from_bytes(&out, bytes);
}
