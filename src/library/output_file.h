// Writing a file whole or not at all: a new file beside the destination,
// renamed over it only once complete and synced.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "signer/image_file.h"

namespace binsign {

using OutputSink = std::function<void(std::span<const std::uint8_t>)>;

// Creates a new file in the destination's folder, hands `write` a sink for
// its contents, syncs it, gives it the permissions of the file it replaces
// (or the usual ones for a new file) and renames it over `destination`.
// `held`, the input signed in place, stays held until the rename is done
// where the system allows (on Windows it is let go just before). From the
// first byte to the rename, termination requests wait, so the destination
// is either untouched or complete. On failure the new file is removed and
// the reason returned, with the system's error number in `error_number`;
// empty on success. `write` may throw: the new file is removed and the
// exception passed on.
std::string WriteReplacement(const std::string& destination,
                             const std::function<void(const OutputSink&)>& write,
                             std::unique_ptr<ImageFile> held, int& error_number);

}  // namespace binsign
