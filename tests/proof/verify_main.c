/* SPDX-License-Identifier: MIT */
/* EVA's harness for the Ed25519 verifier, with its SHA-512, scalars and
 * field: any signature, any public key and any message of any length up
 * to MESSAGE_MAX bytes (a manifest is 128). EVA reports any run-time error it cannot rule
 * out as an alarm: an index or a read out of bounds, a value read before
 * it was written, a shift too far, a signed overflow. The field
 * arithmetic's limbs are shown not to wrap by field_main.c; the hash's
 * sums wrap by design. */
#include "__fc_builtin.h"
#include "binsign/check.h"

#ifndef MESSAGE_MAX
#define MESSAGE_MAX 300u
#endif

void verify_main(void) {
  uint8_t signature[64], key[32], message[MESSAGE_MAX];
  const size_t size = Frama_C_size_t_interval(0, MESSAGE_MAX);
  int verdict;
  Frama_C_make_unknown((char*)signature, sizeof signature);
  Frama_C_make_unknown((char*)key, sizeof key);
  Frama_C_make_unknown((char*)message, sizeof message);
  verdict = binsign_check_ed25519_verify(signature, key, message, size);
  /*@ assert verdict_is_a_verdict: verdict == 0 || verdict == -1; */
}
