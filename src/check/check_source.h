/* SPDX-License-Identifier: MIT */
/* Where the checks' bytes come from: memory read in place, or a read
 * function that fills the caller's buffer, `chunk` bytes at most. */
#ifndef BINSIGN_CHECK_SOURCE_H
#define BINSIGN_CHECK_SOURCE_H

#include "binsign/check.h"

typedef struct binsign_check_source {
  const uint8_t* area;
  binsign_read_fn read;
  void* context;
  uint8_t* buffer;
  uint32_t chunk;
} binsign_check_source;

#endif
