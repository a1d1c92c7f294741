/* SPDX-License-Identifier: MIT */
/* The keyed check on the slot the emulator loaded at image_area, under
 * six policies: the image's own (the store's keys, counter 5, type 3, its
 * device class), its keys revoked, a minimum counter of 6, a key that may
 * not sign type 3 (the Ed25519 key alone), another device class, and both
 * algorithms required (Ed25519 and HSS). Prints the six statuses on one
 * line, for the script to compare with what the slot's case expects. */
#include "binsign/check.h"
#include "device.h"

extern const uint8_t image_area[];
extern const uint8_t image_area_size[];

static const binsign_check_key kStore[] = {
#include "keyed_store.h"
};

static int RevokeAll(void* context, size_t index) {
  (void)context;
  (void)index;
  return 1;
}

static void PutNumber(char** at, unsigned value) {
  if (value >= 10u) PutNumber(at, value / 10u);
  *(*at)++ = (char)('0' + value % 10u);
}

void device_main(void) {
  static const uint8_t kClass[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  static const uint8_t kOtherClass[16] = {1};
  binsign_check_key narrowed;
  binsign_check_policy policy;
  char line[64];
  char* at = line;
  unsigned run, i;
  /* Field by field: there is no memcpy for a struct copy to call. */
  narrowed.algorithm = kStore[0].algorithm;
  narrowed.image_types = ~(1u << 3);
  for (i = 0; i < 32; ++i) {
    narrowed.key_id[i] = kStore[0].key_id[i];
    narrowed.public_key[i] = kStore[0].public_key[i];
  }
  for (run = 0; run < 6; ++run) {
    binsign_check_status status;
    policy.keys = run == 3 ? &narrowed : kStore;
    policy.key_count = run == 3 ? 1u : sizeof kStore / sizeof kStore[0];
    policy.revoked = run == 1 ? RevokeAll : NULL;
    policy.revoked_context = NULL;
    policy.minimum_counter = run == 2 ? 6u : 5u;
    policy.device_class = run == 4 ? kOtherClass : kClass;
    policy.required_algorithms =
        run == 5 ? 1u << BINSIGN_CHECK_ED25519 | 1u << BINSIGN_CHECK_HSS : 0u;
    policy.keyed_only = 0;
    status = binsign_check_keyed_memory(image_area, (uint32_t)(uintptr_t)image_area_size, &policy,
                                        NULL, NULL);
    if (run > 0) *at++ = ' ';
    PutNumber(&at, (unsigned)status);
  }
  *at++ = '\n';
  *at = '\0';
  device_write(line);
  device_exit(0);
}
