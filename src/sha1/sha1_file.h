// The SHA-1 digest of a whole file named by its path.
#pragma once

#include <string>

#include "sha1/sha1.h"

namespace binsign::sha1 {

// Reads the file front to back and returns its digest. Throws
// std::system_error carrying the errno of the open, size query or read that
// failed.
DigestState Sha1File(const std::string& path, Backend backend = ActiveBackend());

}  // namespace binsign::sha1
