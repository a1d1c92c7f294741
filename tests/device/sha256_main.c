/* SPDX-License-Identifier: MIT */
/* The check's SHA-256 over SHA256_KIB times the same KiB, fed a KiB at a
 * time, for its instruction count; the exit status is the digest's first
 * byte, so that the hashing cannot be left out. */
#include "check_sha256.h"
#include "device.h"

#ifndef SHA256_KIB
#define SHA256_KIB 1
#endif

static const uint8_t kKib[1024] = {1, 2, 3};

void device_main(void) {
  binsign_check_sha256_state sha256;
  uint8_t digest[32];
  unsigned i;
  binsign_check_sha256_init(&sha256);
  for (i = 0; i < SHA256_KIB; ++i) binsign_check_sha256_update(&sha256, kKib, sizeof kKib);
  binsign_check_sha256_finish(&sha256, digest);
  device_exit(digest[0]);
}
