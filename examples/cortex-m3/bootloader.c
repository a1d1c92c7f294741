/* A bootloader at the start of flash: it checks the image in the slot with
 * binsign's check library and starts it only if it is whole. Its exit
 * status (through semihosting) when it refuses is 10 + the check's status:
 *   12 length out of range (an unsigned image, whose offset 32 is a
 *      reserved vector and so 0; an erased slot, which reads 0xFFFFFFFF),
 *   13 unsigned (no marker where the length field says the trailer is),
 *   14 digest mismatch, 15 fill not zero;
 * 2 if the bootloader itself faults. */
#include "binsign/check.h"
#include "semihosting.h"
#include "vectors.h"

/* From the linker script (slot.ld): the symbols' addresses are the values. */
extern const uint8_t binsign_slot_start[];
extern const uint8_t binsign_slot_size[];

VECTOR_TABLE;

void fault_handler(void) {
  semihosting_print("bootloader: fault\n");
  semihosting_exit(2);
}

/* The application's own stack pointer and reset handler, from its vector
 * table, which also becomes the active one. */
static void start_application(void) __attribute__((noreturn));
static void start_application(void) {
  const uint32_t* vectors = (const uint32_t*)binsign_slot_start;
  volatile uint32_t* const vector_table_offset = (volatile uint32_t*)0xE000ED08u;
  *vector_table_offset = (uint32_t)(uintptr_t)binsign_slot_start;
  __asm__ volatile("msr msp, %0\n\tbx %1" : : "r"(vectors[0]), "r"(vectors[1]));
  __builtin_unreachable();
}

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
