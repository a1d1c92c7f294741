// Opening the image on the platform's file system.
#pragma once

#include <memory>
#include <string>

#include "signer/image_file.h"

namespace binsign {

// Opens an existing regular file for reading and writing, held so that no
// other process can open it meanwhile. Returns nullptr on any failure: a
// missing file, a folder, FIFO, device or socket, a read-only file, a file
// another process holds, an empty path. Nothing is ever created.
//
// On POSIX systems the hold is an exclusive, non-blocking flock, and a file
// without any write permission bit counts as read-only even for root; on
// Windows it is a share mode of none.
std::unique_ptr<ImageFile> OpenImageFile(const std::string& path);

// Opens an existing regular file read-only, shared with other readers, for
// checking. On POSIX systems it waits for a shared flock, so a run that is
// signing the file finishes first; on Windows a file another process holds
// cannot be opened. On failure returns nullptr and sets `problem` to the
// system's reason.
std::unique_ptr<ImageFile> OpenImageForReading(const std::string& path, std::string& problem);

}  // namespace binsign
