// A raw image signed in place with its keyed block appended where it
// stands, instead of being rewritten whole.
#pragma once

#include <cstdint>

#include "library/sign_file.h"
#include "sha1/sha1.h"
#include "signer/image_file.h"

namespace binsign {

struct AppendedSigning {
  sha1::Digest digest{};
  std::uint64_t signed_length = 0;
};

// One read of image' feeds the trailer's SHA-1 and the block's SHA-256;
// the block is made (its signature checked) before anything is written.
// Then whatever follows image' (an earlier block and trailer) is cut and
// the cut synced, the length field, the block and the trailer are written,
// and everything is synced: after a power loss the file is image' alone,
// which signs again to the same bytes, or the signed image. Refusals and
// write failures raise SignFailure with the file as found; when putting it
// back fails too, an "EInOutError" ToolError.
AppendedSigning SignAppended(ImageFile& image, AppendedBlock& block, sha1::Backend backend);

}  // namespace binsign
