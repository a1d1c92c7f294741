// The image on a POSIX file system, held with an exclusive flock.
#pragma once

#include <memory>
#include <string>

#include "signer/image_file.h"

namespace binsign {

// Opens an existing regular file for reading and writing and takes an
// exclusive, non-blocking flock on it. Returns nullptr on any failure: a
// missing file, a folder, FIFO, device or socket, a file without any write
// permission bit, a file another process holds with flock, an empty path.
// Nothing is ever created.
std::unique_ptr<ImageFile> OpenImageFile(const std::string& path);

// Opens an existing regular file read-only, shared with other readers, for
// checking. On failure returns nullptr and sets `problem` to the reason.
std::unique_ptr<ImageFile> OpenImageForReading(const std::string& path, std::string& problem);

}  // namespace binsign
