// Intel HEX: record types 00 (data), 01 (end of file), 02 and 04 (extended
// segment and linear address), 03 and 05 (start address).
#pragma once

#include <memory>

#include "formats/load_file.h"
#include "formats/record_writer.h"
#include "formats/text_records.h"
#include "signer/image_file.h"

namespace binsign::formats {

inline constexpr std::size_t kDefaultHexRecordSize = 16;

// True when `line` is one well-formed record (digits, byte count, checksum).
bool IsIntelHexRecord(std::string_view line);

// Raises FormatError for anything but a well-formed file.
LoadFile ReadIntelHex(ImageFile& file);

// Writes records of `like`'s size and line end (16 bytes and LF where it was
// no HEX file), with its start address record; every address must lie below
// 4 GiB.
std::unique_ptr<RecordWriter> IntelHexWriter(TextOutput& out, const LoadFile& like);

}  // namespace binsign::formats
