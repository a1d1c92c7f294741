// Motorola S-records: S0 (header), S1 to S3 (data with 16-, 24- and 32-bit
// addresses), S5 and S6 (record count), S7 to S9 (start address and end).
#pragma once

#include <memory>

#include "formats/load_file.h"
#include "formats/record_writer.h"
#include "formats/text_records.h"
#include "signer/image_file.h"

namespace binsign::formats {

inline constexpr std::size_t kDefaultSrecRecordSize = 32;

// True when `line` is one well-formed record (type, digits, count, checksum).
bool IsSrecRecord(std::string_view line);

// Raises FormatError for anything but a well-formed file.
LoadFile ReadSrec(ImageFile& file);

// Writes records of `like`'s size and line end (32 bytes and LF where it was
// no S-record file), S1, S2 or S3 by `highest_address` (the last data
// byte's address) or the kept start address, whichever is higher, with `like`'s header and start
// address (an empty header where it had none) and a count record where it
// had one.
std::unique_ptr<RecordWriter> SrecWriter(TextOutput& out, const LoadFile& like,
                                         std::uint64_t highest_address);

}  // namespace binsign::formats
