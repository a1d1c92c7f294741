INCLUDE slot.ld
MEMORY {
  FLASH (rx) : ORIGIN = 0x00010000, LENGTH = 0x00030000
  RAM (rwx) : ORIGIN = 0x20010000, LENGTH = 64K
}
INCLUDE sections.ld
ASSERT(ORIGIN(FLASH) == binsign_slot_start, "the application must start the slot")
