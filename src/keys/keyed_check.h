// The keyed check of binsign-verify: the signature before anything it
// covers, then the manifest's rules, then the image's digest.
#pragma once

#include <vector>

#include "keys/ed25519.h"
#include "verify/verify_image.h"

namespace binsign::keys {

// With no keys, a keyed image's fields are reported and its signatures
// said to be unchecked; with keys, the report is OK only when a signature
// verifies with one of them and the manifest describes the image.
KeyedInspector MakeInspector(std::vector<PublicKey> keys);

}  // namespace binsign::keys
