// Which format a file is in, by its content, and reading it into the model.
#pragma once

#include "formats/load_file.h"
#include "signer/image_file.h"

namespace binsign::formats {

// Intel HEX or S-record only when the first line is one well-formed record
// of that format, ELF by its identification bytes, anything else raw: a
// binary that happens to start with ':' or "S1" stays raw.
Format DetectFormat(ImageFile& file);

// Reads the whole file in `format`; a raw file is one run at `raw_base`.
// Raises FormatError for a malformed file or one without any data.
LoadFile ReadLoadFile(ImageFile& file, Format format, std::uint64_t raw_base);

}  // namespace binsign::formats
