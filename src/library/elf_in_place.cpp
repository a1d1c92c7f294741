#include "library/elf_in_place.h"

#include <algorithm>
#include <cstring>

#include "formats/image_selection.h"
#include "library/sign_file.h"
#include "signer/read_ahead.h"

namespace binsign {

std::vector<ElfPatch> PlanElfPatches(const formats::LoadFile& elf, formats::FlatView& view,
                                     std::uint64_t found_length) {
  if (view.Size() != found_length) {
    throw SignFailure(
        "the ELF has no room for the trailer: end its last loadable section with 36 reserved "
        "bytes, the marker first (in the linker script, for example "
        "'.signature : { LONG(0x454E4400); . += 32; } > FLASH' on a little-endian target), "
        "or sign into a .bin, .hex or .srec file with -o");
  }
  std::vector<ElfPatch> patches;
  for (const formats::Region& written : view.written()) {
    for (std::uint64_t offset = written.start; offset < written.end;) {
      const std::uint64_t address = view.base() + offset;
      const auto segment =
          std::find_if(elf.segments.begin(), elf.segments.end(), [&](const formats::ElfSegment& s) {
            return address >= s.address && address - s.address < s.size;
          });
      if (segment == elf.segments.end()) {
        throw SignFailure("the signed bytes at " + formats::HexAddress(address) +
                          " lie in no loadable segment of the ELF; sign into a .bin, .hex or "
                          ".srec file with -o");
      }
      const std::uint64_t take =
          std::min(written.end - offset, segment->address + segment->size - address);
      ElfPatch patch{segment->file_offset + (address - segment->address),
                     std::vector<std::uint8_t>(static_cast<std::size_t>(take))};
      view.ReadAt(offset, patch.bytes);
      patches.push_back(std::move(patch));
      offset += take;
    }
  }
  return patches;
}

void CopyPatched(ImageFile& file, const std::vector<ElfPatch>& patches, const OutputSink& sink) {
  std::uint64_t position = 0;
  std::vector<std::uint8_t> copy;
  ReadImageRange(file, 0, file.Size(), [&](std::span<const std::uint8_t> chunk) {
    copy.assign(chunk.begin(), chunk.end());
    const std::uint64_t end = position + chunk.size();
    for (const ElfPatch& patch : patches) {
      const std::uint64_t start = std::max(patch.file_offset, position);
      const std::uint64_t stop = std::min(patch.file_offset + patch.bytes.size(), end);
      if (start >= stop) continue;
      std::memcpy(copy.data() + (start - position),
                  patch.bytes.data() + (start - patch.file_offset),
                  static_cast<std::size_t>(stop - start));
    }
    sink(copy);
    position = end;
  });
}

}  // namespace binsign
