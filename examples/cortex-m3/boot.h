/* What both bootloaders share (boot.c). */
#ifndef BOOT_H
#define BOOT_H

#include <stdint.h>

void fault_handler(void);
void start_application(void) __attribute__((noreturn));

#endif
