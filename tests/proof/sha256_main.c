/* SPDX-License-Identifier: MIT */
/* EVA's harness for the keyed check's SHA-256 (the portable block
 * function, the buffering and the padding): any message of each length
 * from 0 to 130 bytes (no block, one, two, and every padding case), each
 * length a call of its own so that the analysis keeps the buffer's fill
 * exact. The digest is written whole. */
#include "__fc_builtin.h"
#include "binsign/check.h"

void sha256_main(void) {
  uint8_t message[130], digest[32];
  size_t n;
  Frama_C_make_unknown((char*)message, sizeof message);
  for (n = 0; n <= sizeof message; ++n) {
    binsign_check_sha256(message, n, digest);
    /*@ assert digest_written: \initialized(&digest[0 .. 31]); */
  }
}
