/* SPDX-License-Identifier: MIT */
/* A bare-metal program for each core the check library is tested on: it
 * checks the slot the emulator loaded at image_area and exits (through
 * semihosting) with the check's status, so that a script can boot each
 * case and read the verdict from the exit status. */
#include "binsign/check.h"
#include "device.h"

/* From the linker script: the addresses are the values. */
extern const uint8_t image_area[];
extern const uint8_t image_area_size[];

void device_main(void) {
  device_exit((int)binsign_check_memory(image_area, (uint32_t)(uintptr_t)image_area_size));
}
