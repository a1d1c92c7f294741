/* microbit (nRF51822, M0): 256 KiB of flash at 0, 16 KiB of RAM. */
MEMORY { CODE (rx) : ORIGIN = 0x00000000, LENGTH = 64K }
ENTRY(reset_handler)
stack_top = 0x20004000;
image_area = 0x00010000;
INCLUDE sections.ld
