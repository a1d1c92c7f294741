/* mps2-an505 (M33, secure): SSRAM at 0x10000000. */
MEMORY { CODE (rwx) : ORIGIN = 0x10000000, LENGTH = 1M }
ENTRY(reset_handler)
stack_top = 0x10400000;
image_area = 0x10100000;
INCLUDE sections.ld
