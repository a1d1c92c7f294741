// Which format a file is in, by its content, and reading it into the model.
#pragma once

#include <optional>
#include <string>

#include "formats/image_options.h"
#include "formats/image_selection.h"
#include "formats/load_file.h"
#include "signer/image_file.h"

namespace binsign::formats {

// Intel HEX or S-record only when the first line that is not blank is one
// well-formed record of that format, ELF by its identification bytes,
// anything else raw: a binary that happens to start with ':' or "S1" stays
// raw.
Format DetectFormat(ImageFile& file);

// True when the file's own last 36 bytes are a trailer for it as a raw
// binary: the marker, the zero fill, and a length field that gives the
// file's length. Such a file was signed as a raw binary whatever its first
// bytes say, and is read as one. A `slot` read back from a device holds the
// image in its first L bytes, L from the length field.
bool IsSignedRawImage(ImageFile& file, bool slot);

// The format a path's extension names, if any: .hex .ihex .ihx .eep; .srec
// .s19 .s28 .s37 .mot; .elf .axf; .bin.
std::optional<Format> FormatFromPath(const std::string& path);

// The format to read a file in: `forced` where given, else a raw binary
// that is signed as one, else by content. A
// file whose name says HEX, S-record or ELF but whose content is none of
// them is read as its name says, so that it is refused with its first
// fault instead of being signed as a raw binary.
Format ChooseInputFormat(ImageFile& file, const std::string& path, std::optional<Format> forced,
                         bool slot = false);

// Reads the whole file in `format`; a raw file is one run at `raw_base`.
// Raises FormatError for a malformed file or one without any data.
LoadFile ReadLoadFile(ImageFile& file, Format format, std::uint64_t raw_base);

// A load file read and its image chosen, where both binsign-image and
// binsign-verify start: the data's runs without overlaps, and the image's
// addresses by the options' rules. Raises FormatError as the steps do.
struct LoadedImage {
  LoadFile load;
  std::vector<Run> disjoint;
  Region image;
};
LoadedImage LoadImage(ImageFile& file, Format format, const ImageOptions& options);

}  // namespace binsign::formats
