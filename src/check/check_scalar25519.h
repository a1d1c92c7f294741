/* SPDX-License-Identifier: MIT */
/* Scalars modulo the order L of Ed25519's base point. Apart from the
 * point arithmetic, so that the hash's state is off the stack by the time
 * the scalar multiplication runs. */
#ifndef BINSIGN_CHECK_SCALAR25519_H
#define BINSIGN_CHECK_SCALAR25519_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 when the 32 little-endian bytes are a number below L. */
int binsign_check_scalar_below_order(const uint8_t s[32]);

/* The 64-byte little-endian number modulo L, in 32 bytes. */
void binsign_check_scalar_reduce(uint8_t out[32], const uint8_t wide[64]);

/* k = SHA-512(R || A || message) modulo L, little-endian (RFC 8032,
 * 5.1.7, step 2). */
void binsign_check_ed25519_challenge(uint8_t k[32], const uint8_t signature[64],
                                     const uint8_t public_key[32], const void* message,
                                     size_t size);

#ifdef __cplusplus
}
#endif

#endif
