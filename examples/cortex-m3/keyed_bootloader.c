/* A bootloader that requires a signature: it starts the image in the slot
 * only when an Ed25519 key of its store signed it, with a security counter
 * of at least MINIMUM_COUNTER, checked by binsign's keyed check. The store
 * is compiled in from `binsign-key c-initializer` (key_store.h, made by the
 * build from a key it made itself). Its exit status (through semihosting)
 * when it refuses is 10 + the check's status, for instance
 *   20 no keyed block (an image signed without a key, or not at all: 12),
 *   22 no valid signature (another key's, or a changed manifest),
 *   24 digest mismatch, 26 rollback (a counter below the minimum);
 * 2 if the bootloader itself faults. */
#include "binsign/check.h"
#include "boot.h"
#include "semihosting.h"
#include "vectors.h"

/* The lowest counter this device still boots: a real one keeps it in OTP
 * or protected flash, and raises it only once a newer image has run. */
#define MINIMUM_COUNTER 2u

extern const uint8_t binsign_slot_start[];
extern const uint8_t binsign_slot_size[];

static const binsign_check_key kStore[] = {
#include "key_store.h"
};

VECTOR_TABLE;

void reset_handler(void) {
  /* Each field set: this program has no C library, so no memset for a
   * compiler to call. */
  binsign_check_policy policy;
  binsign_check_manifest manifest;
  binsign_check_status status;
  policy.keys = kStore;
  policy.key_count = sizeof kStore / sizeof kStore[0];
  policy.revoked = NULL;
  policy.revoked_context = NULL;
  policy.minimum_counter = MINIMUM_COUNTER;
  policy.device_class = NULL;
  policy.required_algorithms = 1u << BINSIGN_CHECK_ED25519;
  policy.keyed_only = 0;
  status = binsign_check_keyed_memory(binsign_slot_start, (uint32_t)(uintptr_t)binsign_slot_size,
                                      &policy, NULL, &manifest);
  semihosting_print("bootloader: keyed check: ");
  semihosting_print(binsign_check_status_name(status));
  semihosting_print("\n");
  if (status != BINSIGN_CHECK_OK) {
    semihosting_print("bootloader: refused, the application is not started\n");
    semihosting_exit(10 + (int)status);
  }
  start_application();
}
