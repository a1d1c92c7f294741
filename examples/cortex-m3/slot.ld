/* The application slot in the board's flash, for the bootloader, the
 * application and run.sh (which reads these symbols from the bootloader). */
binsign_slot_start = 0x00010000;
binsign_slot_size = 0x00030000;
