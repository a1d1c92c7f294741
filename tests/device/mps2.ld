/* mps2-an385 (M3), mps2-an386 (M4), mps2-an500 (M7): 4 MiB of SSRAM at 0. */
MEMORY { CODE (rwx) : ORIGIN = 0x00000000, LENGTH = 1M }
ENTRY(reset_handler)
stack_top = 0x00400000;
image_area = 0x00100000;
INCLUDE sections.ld
