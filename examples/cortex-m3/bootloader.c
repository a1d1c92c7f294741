/* A bootloader at the start of flash: it checks the image in the slot with
 * binsign's check library and starts it only if it is whole. Its exit
 * status (through semihosting) when it refuses is 10 + the check's status:
 *   12 length out of range (an unsigned image, whose offset 32 is a
 *      reserved vector and so 0; an erased slot, which reads 0xFFFFFFFF),
 *   13 unsigned (no marker where the length field says the trailer is),
 *   14 digest mismatch, 15 fill not zero;
 * 2 if the bootloader itself faults. */
#include "binsign/check.h"
#include "boot.h"
#include "semihosting.h"
#include "vectors.h"

/* From the linker script (slot.ld): the symbols' addresses are the values. */
extern const uint8_t binsign_slot_start[];
extern const uint8_t binsign_slot_size[];

VECTOR_TABLE;

void reset_handler(void) {
  const binsign_check_status status =
      binsign_check_memory(binsign_slot_start, (uint32_t)(uintptr_t)binsign_slot_size);
  semihosting_print("bootloader: slot check: ");
  semihosting_print(binsign_check_status_name(status));
  semihosting_print("\n");
  if (status != BINSIGN_CHECK_OK) {
    semihosting_print("bootloader: refused, the application is not started\n");
    semihosting_exit(10 + (int)status);
  }
  start_application();
}
