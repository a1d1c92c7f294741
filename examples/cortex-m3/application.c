/* The application that the bootloader starts from the slot: it says that
 * it runs and exits with status 0. */
#include "semihosting.h"
#include "vectors.h"

VECTOR_TABLE;

void fault_handler(void) {
  semihosting_print("application: fault\n");
  semihosting_exit(3);
}

void reset_handler(void) {
  semihosting_print("application: signed image started from the slot\n");
  semihosting_print("application: hello, world\n");
  semihosting_exit(0);
}
