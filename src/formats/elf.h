// ELF, 32 and 64 bit, either byte order: the file bytes of the loadable
// segments at their physical addresses (the virtual ones where every
// physical address is 0), as `objcopy -O binary` takes them (no .bss), and
// the entry point as the start address.
#pragma once

#include <span>

#include "formats/load_file.h"
#include "signer/image_file.h"

namespace binsign::formats {

// The identification bytes of an ELF file we can read.
bool IsElf(std::span<const std::uint8_t> head);

// Raises FormatError naming the header field that is wrong: program headers
// or segments outside the file, a program header size too small.
LoadFile ReadElf(ImageFile& file);

}  // namespace binsign::formats
