INCLUDE slot.ld
MEMORY {
  FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 64K
  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K
}
INCLUDE sections.ld
ASSERT(ORIGIN(FLASH) + LENGTH(FLASH) <= binsign_slot_start, "the bootloader overlaps the slot")
