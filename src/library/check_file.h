// Checking one file by its path, as binsign-verify does for each FILE.
#pragma once

#include <string>

#include "formats/image_options.h"
#include "sha1/sha1.h"
#include "signer/lock_wait.h"
#include "verify/verify_image.h"

namespace binsign {

// "-" is standard input; with `slot`, a block or character device (a flash
// partition) is read whole; anything else is a regular file, held with a
// shared lock while it is checked. A file that cannot be opened or read,
// or is malformed, gives kError with the reason, and with the errno value
// in `error_number` when a system call failed.
ImageReport CheckFile(const std::string& path, const formats::ImageOptions& options, bool slot,
                      bool all_fields, const LockWait& wait,
                      sha1::Backend backend = sha1::ActiveBackend(),
                      const KeyedInspector& inspect = {});

}  // namespace binsign
