/* Checks a file with the device-side library, read whole into memory, and
 * prints the status name; the exit status is the check's status. */
#include <stdio.h>
#include <stdlib.h>

#include "binsign/check.h"

int main(int argc, char** argv) {
  static unsigned char area[1 << 20];
  size_t size;
  FILE* file;
  binsign_check_status status;
  if (argc != 2 || (file = fopen(argv[1], "rb")) == NULL) return 100;
  size = fread(area, 1, sizeof area, file);
  fclose(file);
  status = binsign_check_memory(area, (uint32_t)size);
  printf("%s\n", binsign_check_status_name(status));
  return (int)status;
}
