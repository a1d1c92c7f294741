/* SPDX-License-Identifier: MIT */
/* Start-up for the RISC-V virt board (RV32, machine mode, -bios none): set
 * the stack and run the program; exit and output through semihosting: the call number
 * in a0 and its argument in a1, then ebreak between the two marker
 * instructions, uncompressed and in one aligned group, as QEMU looks for
 * them. */
#include <stdint.h>

#include "device.h"

__attribute__((naked, section(".text.start"))) void _start(void) {
  __asm__ volatile(
      "la sp, stack_top\n"
      "call device_main\n"
      "li a0, 101\n"
      "call device_exit\n");
}

/* The call number in a0 and its argument in a1, as the calling convention
 * passes them. Naked and aligned, so that the three instructions form one
 * aligned group whatever the optimisation (alignment padding in the middle
 * of a function would have to run). */
__attribute__((naked, aligned(16))) static void Semihost(uintptr_t call __attribute__((unused)),
                                                         const void* argument
                                                         __attribute__((unused))) {
  __asm__ volatile(
      ".option push\n"
      ".option norvc\n"
      "slli zero, zero, 0x1f\n"
      "ebreak\n"
      "srai zero, zero, 7\n"
      ".option pop\n"
      "ret\n");
}

void device_exit(int status) {
  const uintptr_t block[2] = {0x20026u /* application exit */, (uintptr_t)status};
  Semihost(0x20u /* SYS_EXIT_EXTENDED */, block);
  for (;;) {
  }
}

void device_write(const char* text) { Semihost(0x04u /* SYS_WRITE0 */, text); }
