/* The Cortex-M vector table: entry 8 (offset 32) is reserved by the
 * architecture, which is where binsign writes the signed length. */
#ifndef VECTORS_H
#define VECTORS_H

#include <stdint.h>

/* Only the address of this symbol is used, as the initial stack pointer in entry 0; nothing is
   read through it. */
extern uint32_t stack_top;
void reset_handler(void);
void fault_handler(void);

/* Defines the table rather than declaring it, so a program expands it exactly once, at file scope.
   No C code refers to the table, hence `used`, without which the compiler could drop it. The 16
   entries cover only the system exceptions: a device interrupt would fetch its handler from
   whatever follows these 64 bytes, so interrupts need a longer table. */
#define VECTOR_TABLE                                            \
  __attribute__((section(".vectors"), used))                    \
  const uintptr_t vector_table[16] = {(uintptr_t)&stack_top,    \
                                      (uintptr_t)reset_handler, \
                                      (uintptr_t)fault_handler, \
                                      (uintptr_t)fault_handler, \
                                      (uintptr_t)fault_handler, \
                                      (uintptr_t)fault_handler, \
                                      (uintptr_t)fault_handler, \
                                      0,                        \
                                      0 /* binsign's length */, \
                                      0,                        \
                                      0,                        \
                                      (uintptr_t)fault_handler, \
                                      (uintptr_t)fault_handler, \
                                      0,                        \
                                      (uintptr_t)fault_handler, \
                                      (uintptr_t)fault_handler}

#endif
