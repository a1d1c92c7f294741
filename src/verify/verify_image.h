// Checks a signed image against the format without changing it, and reports
// what its trailer holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sha1/sha1.h"
#include "signer/image_file.h"

namespace binsign {

enum class ImageState {
  kOk,        // every check passed
  kUnsigned,  // no trailer marker 36 bytes before the end
  kCorrupt,   // a marker, but a later check failed
  kError,     // the file could not be opened or read
};

struct ImageReport {
  ImageState state = ImageState::kError;
  // The first check that failed, for the "FAILED (...)" line; the system's
  // reason for kError; empty for kOk.
  std::string reason;
  std::optional<std::uint64_t> file_length;
  // Bytes 32 to 35, when the file has them.
  std::optional<std::uint32_t> length_field;
  // The file length less the trailer, the stored digest and the digest of
  // everything before the stored one: only where a trailer marker stands.
  std::optional<std::uint64_t> unsigned_length;
  std::optional<sha1::Digest> stored_digest;
  std::optional<sha1::Digest> computed_digest;
};

// Checks, in order: at least 72 bytes; the marker 36 bytes before the end;
// the zero fill; the length field against the file length; the digest. The
// digest is computed only when the checks reach it, unless `all_fields`
// asks for every field the file has. Raises an "EInOutError" ToolError when
// the image cannot be read.
ImageReport VerifyImage(ImageFile& image, bool all_fields = false,
                        sha1::Backend backend = sha1::ActiveBackend());

}  // namespace binsign
