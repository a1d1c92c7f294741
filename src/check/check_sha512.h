/* SPDX-License-Identifier: MIT */
/* SHA-512 (FIPS 180-4), for Ed25519's hash of R, A and the message.
 * Messages are below 2^61 bytes. */
#ifndef BINSIGN_CHECK_SHA512_H
#define BINSIGN_CHECK_SHA512_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct binsign_check_sha512_state {
  uint64_t state[8];
  uint64_t length; /* bytes so far */
  uint8_t block[128];
} binsign_check_sha512_state;

/*@ requires \valid(sha512);
    assigns *sha512;
*/
void binsign_check_sha512_init(binsign_check_sha512_state* sha512);

/*@ requires \valid(sha512);
    requires \valid_read(data + (0 .. size - 1));
    requires \separated(sha512, data + (0 .. size - 1));
    assigns *sha512;
*/
void binsign_check_sha512_update(binsign_check_sha512_state* sha512, const uint8_t* data,
                                 size_t size);

/*@ requires \valid(sha512);
    requires \valid(digest + (0 .. 63));
    requires \separated(sha512, digest + (0 .. 63));
    assigns *sha512, digest[0 .. 63];
*/
void binsign_check_sha512_finish(binsign_check_sha512_state* sha512, uint8_t digest[64]);

#ifdef __cplusplus
}
#endif

#endif
