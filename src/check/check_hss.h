/* SPDX-License-Identifier: MIT */
/* HSS and LMS verification (RFC 8554, Algorithms 6a and 6b) over SHA-256,
 * reading the signature through a function, a piece at a time, so that a
 * signature in flash behind a read function is never copied whole: each
 * of its bytes is read once. */
#ifndef BINSIGN_CHECK_HSS_H
#define BINSIGN_CHECK_HSS_H

#include <stddef.h>
#include <stdint.h>

#define BINSIGN_HSS_PUBLIC_KEY_SIZE 60u

#ifdef __cplusplus
extern "C" {
#endif

/* Copies `size` bytes of the signature from `offset` to `to`; nonzero when
 * they cannot be read. */
typedef int (*binsign_hss_read_fn)(const void* context, uint32_t offset, uint8_t* to,
                                   uint32_t size);

/* INVALID is binsign_check_hss_verify's -1, so that it returns this
 * function's verdict as it is (a read of memory never fails). */
#define BINSIGN_HSS_VALID 0
#define BINSIGN_HSS_INVALID (-1)
#define BINSIGN_HSS_READ_FAILED (-2)

/* The signature of `signature_size` bytes over the message, under the
 * 60-byte public key: BINSIGN_HSS_VALID, _INVALID, or _READ_FAILED. */
int binsign_check_hss_verify_read(binsign_hss_read_fn read, const void* context,
                                  uint32_t signature_size, const uint8_t public_key[60],
                                  const uint8_t* message, size_t size);

#ifdef __cplusplus
}
#endif

#endif
