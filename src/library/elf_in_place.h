// Signing an ELF in place: the length field and the trailer go into the
// file's own segment bytes, so what a debugger flashes is what was signed.
// That needs room: the last loadable bytes must already be a trailer (the
// marker and 32 more), reserved by the linker script.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/flat_view.h"
#include "formats/load_file.h"
#include "library/output_file.h"
#include "signer/image_file.h"

namespace binsign {

struct ElfPatch {
  std::uint64_t file_offset = 0;
  std::vector<std::uint8_t> bytes;
};

// Where the signed view's writes lie in the ELF file. Raises SignFailure
// when signing changed the image's length (no trailer reserved), or a
// written byte lies in no segment's file bytes.
std::vector<ElfPatch> PlanElfPatches(const formats::LoadFile& elf, formats::FlatView& view,
                                     std::uint64_t found_length);

// The whole file, with the patches applied.
void CopyPatched(ImageFile& file, const std::vector<ElfPatch>& patches, const OutputSink& sink);

}  // namespace binsign
