// Checking a file in any format binsign-image signs: a raw binary as it
// is, a HEX, S-record or ELF file through the image it holds.
#pragma once

#include <string>

#include "formats/image_options.h"
#include "signer/image_file.h"
#include "verify/verify_image.h"

namespace binsign {

// The report for the file's image (VerifySlot's with `slot`). A file that
// is malformed, or whose data lies in several regions without a --range,
// gives kError with the reason.
// `inspect`, when given, looks at the image once its integrity checks pass
// (in a slot, at its first L bytes).
ImageReport VerifyFile(ImageFile& file, const std::string& path,
                       const formats::ImageOptions& options, bool slot, bool all_fields,
                       sha1::Backend backend = sha1::ActiveBackend(),
                       const KeyedInspector& inspect = {});

}  // namespace binsign
