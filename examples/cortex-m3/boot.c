/* What both bootloaders share: the fault handler their vector table names,
 * and the start of the application in the slot. */
#include "boot.h"

#include "semihosting.h"

extern const uint8_t binsign_slot_start[];

void fault_handler(void) {
  semihosting_print("bootloader: fault\n");
  semihosting_exit(2);
}

/* The application's own stack pointer and reset handler, from its vector
 * table, which also becomes the active one. */
void start_application(void) {
  const uint32_t* vectors = (const uint32_t*)binsign_slot_start;
  volatile uint32_t* const vector_table_offset = (volatile uint32_t*)0xE000ED08u;
  *vector_table_offset = (uint32_t)(uintptr_t)binsign_slot_start;
  __asm__ volatile("msr msp, %0\n\tbx %1" : : "r"(vectors[0]), "r"(vectors[1]));
  __builtin_unreachable();
}
