/* SPDX-License-Identifier: MIT */
/* Start-up for the Cortex-M boards: the vector table, a reset handler that
 * runs the program, a fault handler that exits with status 100, and exit
 * and output through semihosting (bkpt 0xab). */
#include <stdint.h>

#include "device.h"

extern uint32_t stack_top;
void reset_handler(void) __attribute__((noreturn));
void fault_handler(void) __attribute__((noreturn));

__attribute__((section(".vectors"), used))
const uintptr_t vector_table[16] = {(uintptr_t)&stack_top,
                                    (uintptr_t)reset_handler,
                                    (uintptr_t)fault_handler,
                                    (uintptr_t)fault_handler,
                                    (uintptr_t)fault_handler,
                                    (uintptr_t)fault_handler,
                                    (uintptr_t)fault_handler,
                                    0,
                                    0,
                                    0,
                                    0,
                                    (uintptr_t)fault_handler,
                                    (uintptr_t)fault_handler,
                                    0,
                                    (uintptr_t)fault_handler,
                                    (uintptr_t)fault_handler};

static void Semihost(uintptr_t call, const void* argument) {
  register uintptr_t r0 __asm__("r0") = call;
  register const void* r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
}

void device_exit(int status) {
  const uintptr_t block[2] = {0x20026u /* application exit */, (uintptr_t)status};
  Semihost(0x20u /* SYS_EXIT_EXTENDED */, block);
  for (;;) {
  }
}

void device_write(const char* text) { Semihost(0x04u /* SYS_WRITE0 */, text); }

void reset_handler(void) {
#if defined(__thumb2__) && !defined(__ARM_FEATURE_UNALIGNED)
  /* Built for a bootloader that traps unaligned accesses
   * (-mno-unaligned-access): trap them (CCR.UNALIGN_TRP), so that any the
   * library makes faults. */
  *(volatile uint32_t*)0xE000ED14u |= 1u << 3;
#endif
  device_main();
  device_exit(101);
}

void fault_handler(void) { device_exit(100); }
