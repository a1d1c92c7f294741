// Checks a signed image against the format without changing it.
#pragma once

#include <string>

#include "sha1/sha1.h"
#include "signer/image_file.h"

namespace binsign {

struct Verdict {
  bool ok = false;
  // The first check that failed, for the "FAILED (...)" line.
  std::string reason;
};

// Checks, in order: at least 72 bytes; the marker 36 bytes before the end;
// the zero fill; the length field against the file length; the digest.
// Raises an "EInOutError" ToolError when the image cannot be read.
Verdict VerifyImage(ImageFile& image, sha1::Backend backend = sha1::ActiveBackend());

}  // namespace binsign
