INCLUDE slot.ld
MEMORY {
  FLASH (rx) : ORIGIN = 0x00010000, LENGTH = 0x00030000
  RAM (rwx) : ORIGIN = 0x20010000, LENGTH = 64K
}
INCLUDE sections.ld
/* The signature's room at the end of the image: the trailer marker and 32
 * bytes for the digest and fill. binsign-image writes the length field and
 * the trailer into the ELF itself, so a debugger that flashes the ELF
 * flashes the signed image. */
SECTIONS {
  .signature : { LONG(0x454E4400); . += 32; } > FLASH
}
ASSERT(ORIGIN(FLASH) == binsign_slot_start, "the application must start the slot")
