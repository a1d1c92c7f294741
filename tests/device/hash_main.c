/* SPDX-License-Identifier: MIT */
/* The core's SHA-1 (or, built with -DHASH_SHA256, SHA-256) block function
 * against the host's: every message length from 0 to 1100 bytes (every
 * padding case, and blocks reached at every alignment), each from a buffer
 * at one of four alignments and fed in pieces split at random points, so
 * that the block function gets whole blocks straight from the caller at
 * every alignment and through the buffer. The digest of all 1101 digests
 * is written out; the host computes the same with its own hash
 * (hash_expected.py). */
#include "device.h"

#ifdef HASH_SHA256
#include "check_sha256.h"
typedef binsign_check_sha256_state hash;
#define DIGEST_SIZE 32
#define Init binsign_check_sha256_init
#define Update binsign_check_sha256_update
#define Finish binsign_check_sha256_finish
#else
#include "check_sha1.h"
typedef binsign_check_sha1 hash;
#define DIGEST_SIZE 20
#define Init binsign_check_sha1_init
#define Update binsign_check_sha1_update
#define Finish binsign_check_sha1_finish
#endif

#define LONGEST 1100u

static uint32_t Next(uint32_t* seed) {
  /* xorshift32: the same sequence on every core. */
  *seed ^= *seed << 13;
  *seed ^= *seed >> 17;
  *seed ^= *seed << 5;
  return *seed;
}

void device_main(void) {
  static const char hex[] = "0123456789abcdef";
  uint8_t buffer[LONGEST + 3];
  uint8_t digest[DIGEST_SIZE];
  char text[2 * sizeof digest + 2];
  hash all, one;
  uint32_t seed = 2463534242u, length, i;
  Init(&all);
  for (length = 0; length <= LONGEST; ++length) {
    uint8_t* const message = buffer + length % 4u;
    uint32_t at = 0;
    for (i = 0; i < length; ++i) message[i] = (uint8_t)(i * 131u + length * 7u + 1u);
    Init(&one);
    while (at < length) {
      const uint32_t piece = Next(&seed) % (length - at + 1u);
      Update(&one, message + at, piece);
      at += piece;
    }
    Finish(&one, digest);
    Update(&all, digest, sizeof digest);
  }
  Finish(&all, digest);
  for (i = 0; i < sizeof digest; ++i) {
    text[2 * i] = hex[digest[i] >> 4];
    text[2 * i + 1] = hex[digest[i] & 15u];
  }
  text[2 * sizeof digest] = '\n';
  text[2 * sizeof digest + 1] = '\0';
  device_write(text);
  device_exit(0);
}
