/* SPDX-License-Identifier: MIT */
/* SHA-1 (FIPS 180-4) for the device-side check: buffering, padding and the
 * length written once over the core's block function. Messages are below
 * 4 GiB. */
#ifndef BINSIGN_CHECK_SHA1_H
#define BINSIGN_CHECK_SHA1_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct binsign_check_sha1 {
  uint32_t state[5];
  uint32_t length; /* bytes so far */
  uint8_t block[64];
} binsign_check_sha1;

/*@ requires \valid(sha1);
    assigns *sha1;
*/
void binsign_check_sha1_init(binsign_check_sha1* sha1);

/*@ requires \valid(sha1);
    requires \valid_read(data + (0 .. size - 1));
    requires \separated(sha1, data + (0 .. size - 1));
    assigns *sha1;
*/
void binsign_check_sha1_update(binsign_check_sha1* sha1, const uint8_t* data, uint32_t size);

/*@ requires \valid(sha1);
    requires \valid(digest + (0 .. 19));
    requires \separated(sha1, digest + (0 .. 19));
    assigns *sha1, digest[0 .. 19];
*/
void binsign_check_sha1_finish(binsign_check_sha1* sha1, uint8_t digest[20]);

#ifdef __cplusplus
}
#endif

#endif
