#include "formats/elf.h"

#include <array>
#include <string>

#include "formats/format_error.h"

namespace binsign::formats {
namespace {

constexpr std::uint32_t kLoadSegment = 1;  // PT_LOAD

struct Decoder {
  bool is64 = false;
  bool big_endian = false;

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
  std::vector<std::uint8_t> entry(entry_size);
  std::vector<std::uint8_t> bytes;
  for (std::uint64_t i = 0; i < phnum; ++i) {
    if (file.ReadAt(phoff + i * phentsize, entry) != entry.size()) {
      FieldError("program header " + std::to_string(i) + ": the file ends inside it");
    }
    const auto type = static_cast<std::uint32_t>(elf.Field(entry, 0, 4));
    if (type != kLoadSegment) continue;
    const std::uint64_t offset = elf.Word(entry, 4, 8);
    const std::uint64_t paddr = elf.Word(entry, 12, 24);
    const std::uint64_t filesz = elf.Word(entry, 16, 32);
    if (filesz == 0) continue;
    if (offset > file_size || filesz > file_size - offset) {
      FieldError("program header " + std::to_string(i) +
                 ": p_offset and p_filesz lie outside the file");
    }
    if (paddr + filesz < paddr) {
      FieldError("program header " + std::to_string(i) +
                 ": p_paddr and p_filesz pass the end of the address space");
    }
    bytes.resize(static_cast<std::size_t>(filesz));
    if (file.ReadAt(offset, bytes) != bytes.size()) {
      FieldError("program header " + std::to_string(i) + ": the file ends inside its segment");
    }
    result.data.Append(paddr, bytes);
    result.segments.push_back({paddr, offset, filesz});
  }
  if (result.data.empty()) throw FormatError("ELF program headers: no loadable bytes");
  return result;
}

}  // namespace binsign::formats
