#include "semihosting.h"

#include <stdint.h>

enum { kSysWrite0 = 0x04, kSysExitExtended = 0x20, kApplicationExit = 0x20026 };

static uintptr_t Call(uintptr_t operation, const void* argument) {
  register uintptr_t r0 __asm__("r0") = operation;
  register const void* r1 __asm__("r1") = argument;
  __asm__ volatile("bkpt 0xab" : "+r"(r0) : "r"(r1) : "memory");
  return r0;
}

void semihosting_print(const char* text) { Call(kSysWrite0, text); }

/* The extended call carries the status; the plain one only says "ended". */
void semihosting_exit(int status) {
  const uintptr_t block[2] = {kApplicationExit, (uintptr_t)status};
  Call(kSysExitExtended, block);
  for (;;) {
  }
}
