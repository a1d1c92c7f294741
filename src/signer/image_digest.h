// SHA-1 digests of an image read through the file access layer, in fixed
// size chunks whatever the image's length; large images are read ahead by a
// second thread (`threshold`, see read_ahead.h).
#pragma once

#include <cstdint>

#include "sha1/sha1.h"
#include "signer/image_file.h"
#include "signer/layout.h"
#include "signer/read_ahead.h"

namespace binsign {

// The digest of the image as it will stand once signed: the content up to L
// (zero-padded to 36 bytes), the final length field and the marker. Computed
// before any byte of the file changes.
sha1::DigestState DigestSignedContent(ImageFile& image, const SignPlan& plan, sha1::Backend backend,
                                      std::uint64_t threshold = kReadAheadThreshold);

// The digest of the first `length` bytes of the image.
sha1::DigestState DigestPrefix(ImageFile& image, std::uint64_t length, sha1::Backend backend,
                               std::uint64_t threshold = kReadAheadThreshold);

}  // namespace binsign
