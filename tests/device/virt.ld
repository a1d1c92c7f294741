/* RISC-V virt (RV32): RAM at 0x80000000. */
MEMORY { CODE (rwx) : ORIGIN = 0x80000000, LENGTH = 1M }
ENTRY(_start)
stack_top = 0x80400000;
image_area = 0x80100000;
INCLUDE sections.ld
