/* Code and constants only, as in a bootloader without a data section. */
SECTIONS {
  .text : {
    KEEP(*(.vectors))
    KEEP(*(.text.start))
    *(.text*)
    *(.rodata*)
    *(.srodata*)
  } > CODE
  .data : { *(.data*) *(.sdata*) } > CODE
  .bss : { *(.bss*) *(.sbss*) *(COMMON) } > CODE
  /DISCARD/ : { *(.ARM.exidx*) *(.comment) *(.riscv.attributes) }
}
ASSERT(SIZEOF(.data) == 0 && SIZEOF(.bss) == 0, "writable static data is not supported")
image_area_size = 0x20000;
