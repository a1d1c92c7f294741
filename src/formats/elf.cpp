/*
 * Turns an ELF file into a LoadFile in two passes over its program headers. ReadElf checks the
 * identification bytes first, because they set the field widths and byte order that Decoder uses
 * for all later reads. The first pass collects the loadable segments and checks that they lie in
 * the file. Only then can it choose between physical and virtual addresses for all of them, and
 * the second pass reads their bytes and appends them to the result.
 */
#include "formats/elf.h"

#include <algorithm>
#include <array>
#include <string>

#include "formats/format_error.h"

namespace binsign::formats {
namespace {

constexpr std::uint32_t kLoadSegment = 1;  // PT_LOAD

struct Decoder {
  bool is64 = false;
  bool big_endian = false;

  // Goes from the most significant byte to the least in either order: little-endian bytes 34 12
  // are taken as 12, then 34, and give 0x1234. Nothing is bounds-checked here, so the span must
  // reach at + size.
  std::uint64_t Field(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t size) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const std::uint8_t b = bytes[at + (big_endian ? i : size - 1 - i)];
      value = value << 8 | b;
    }
    return value;
  }
  // A word that is 4 bytes in ELF32 and 8 in ELF64.
  std::uint64_t Word(std::span<const std::uint8_t> bytes, std::size_t at32,
                     std::size_t at64) const {
    return is64 ? Field(bytes, at64, 8) : Field(bytes, at32, 4);
  }
};

[[noreturn]] void FieldError(const std::string& what) { throw FormatError("ELF " + what); }

}  // namespace

bool IsElf(std::span<const std::uint8_t> head) {
  // Sixteen bytes are the whole identification block, so ReadElf can read the class and byte order
  // at 4 and 5 once this holds.
  return head.size() >= 16 && head[0] == 0x7F && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
}

LoadFile ReadElf(ImageFile& file) {
  const std::uint64_t file_size = file.Size();
  std::array<std::uint8_t, 64> header{};
  const std::size_t got = file.ReadAt(0, header);
  if (!IsElf(std::span(header).first(got))) FieldError("header: not an ELF file");
  Decoder elf;
  if (header[4] != 1 && header[4] != 2) FieldError("e_ident[EI_CLASS]: neither 32 nor 64 bit");
  if (header[5] != 1 && header[5] != 2) FieldError("e_ident[EI_DATA]: no byte order");
  elf.is64 = header[4] == 2;
  elf.big_endian = header[5] == 2;
  const std::size_t header_size = elf.is64 ? 64 : 52;
  // The array was zero-filled before the read, so without this test the fields past the end of a
  // short file would decode as zeros.
  if (got < header_size) FieldError("header: the file ends inside it");

  const std::uint64_t phoff = elf.Word(header, 28, 32);
  const std::uint64_t phentsize = elf.Field(header, elf.is64 ? 54 : 42, 2);
  const std::uint64_t phnum = elf.Field(header, elf.is64 ? 56 : 44, 2);
  const std::size_t entry_size = elf.is64 ? 56 : 32;
  if (phnum == 0) FieldError("e_phnum: no program headers, so nothing to load");
  if (phentsize < entry_size) {
    FieldError("e_phentsize: " + std::to_string(phentsize) + " is smaller than a program header");
  }
  // phnum and phentsize are 16-bit: the product cannot overflow.
  if (phoff > file_size || phnum * phentsize > file_size - phoff) {
    FieldError("e_phoff: the program headers lie outside the file");
  }

  LoadFile result;
  result.format = Format::kElf;
  const std::uint64_t entry_point = elf.Word(header, 24, 24);
  // An entry point of 0 counts as none, and one that needs more than 32 bits does not fit the
  // start address; either leaves the start unset without an error.
  if (entry_point != 0 && entry_point <= 0xFFFFFFFF) {
    result.start = StartAddress{0, static_cast<std::uint32_t>(entry_point)};
  }
  struct Loadable {
    std::uint64_t index, offset, paddr, vaddr, filesz;
  };
  std::vector<Loadable> loadable;
  std::vector<std::uint8_t> entry(entry_size);
  for (std::uint64_t i = 0; i < phnum; ++i) {
    // Headers lie phentsize apart, but only the entry_size bytes that are decoded get read, so
    // longer entries work too.
    if (file.ReadAt(phoff + i * phentsize, entry) != entry.size()) {
      FieldError("program header " + std::to_string(i) + ": the file ends inside it");
    }
    const auto type = static_cast<std::uint32_t>(elf.Field(entry, 0, 4));
    if (type != kLoadSegment) continue;
    const Loadable segment{i, elf.Word(entry, 4, 8), elf.Word(entry, 12, 24),
                           elf.Word(entry, 8, 16), elf.Word(entry, 16, 32)};
    // Dropping segments without file bytes also keeps their addresses out of the test for all-zero
    // physical addresses below.
    if (segment.filesz == 0) continue;
    // Comparing with what is left after the offset avoids a sum that could wrap.
    if (segment.offset > file_size || segment.filesz > file_size - segment.offset) {
      FieldError("program header " + std::to_string(i) +
                 ": p_offset and p_filesz lie outside the file");
    }
    loadable.push_back(segment);
  }
  // Tool chains that leave every physical address 0 (Renesas H8 and RX,
  // among others) mean the virtual ones; binutils reads them so too.
  const bool by_virtual =
      std::all_of(loadable.begin(), loadable.end(), [](const Loadable& s) { return s.paddr == 0; });
  std::vector<std::uint8_t> bytes;
  for (const Loadable& segment : loadable) {
    const std::uint64_t address = by_virtual ? segment.vaddr : segment.paddr;
    // The size is above 0 here, so a wrapped sum is always below the address. A segment that ends
    // exactly at 2^64 wraps to 0 and is refused too.
    if (address + segment.filesz < address) {
      FieldError("program header " + std::to_string(segment.index) + ": " +
                 (by_virtual ? "p_vaddr" : "p_paddr") +
                 " and p_filesz pass the end of the address space");
    }
    bytes.resize(static_cast<std::size_t>(segment.filesz));
    if (file.ReadAt(segment.offset, bytes) != bytes.size()) {
      FieldError("program header " + std::to_string(segment.index) +
                 ": the file ends inside its segment");
    }
    result.data.Append(address, bytes);
    result.segments.push_back({address, segment.index, segment.offset, segment.filesz});
  }
  if (result.data.empty()) throw FormatError("ELF program headers: no loadable bytes");
  return result;
}

}  // namespace binsign::formats
