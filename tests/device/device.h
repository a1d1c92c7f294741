/* SPDX-License-Identifier: MIT */
/* What each core's start-up file gives the test program. */
#ifndef DEVICE_H
#define DEVICE_H

void device_main(void);
/* Ends the emulation with `status` as the emulator's exit status. */
void device_exit(int status) __attribute__((noreturn));
/* Writes `text` to the emulator's standard output. */
void device_write(const char* text);

#endif
