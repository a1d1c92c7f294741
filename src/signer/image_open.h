// Opening the image on the platform's file system.
#pragma once

#include <memory>
#include <string>

#include "signer/image_file.h"
#include "signer/lock_wait.h"

namespace binsign {

// Opens an existing regular file for reading and writing, held so that no
// other process can open it meanwhile. Returns nullptr on any failure: a
// missing file, a folder, FIFO, device or socket, a read-only file, a file
// another process holds for writing, an empty path. Nothing is ever
// created. Readers that hold the file (a check under way) are waited for,
// up to `wait.limit`.
//
// On POSIX systems the hold is an exclusive flock, and a file without any
// write permission bit counts as read-only even for root; on Windows it is
// a share mode of none. Where the file system has no locks the file is
// opened without one, and `wait.notice` says so.
std::unique_ptr<ImageFile> OpenImageFile(const std::string& path, const LockWait& wait);

// Opens an existing regular file read-only, shared with other readers, for
// checking. It waits, up to `wait.limit`, for a process that holds the file
// for writing (a signing run), so the check never sees it half-written.
// Where the file system has no locks the file is checked without one, and
// `wait.notice` says so. On failure returns nullptr and sets `problem` to
// the reason.
std::unique_ptr<ImageFile> OpenImageForReading(const std::string& path, std::string& problem,
                                               const LockWait& wait);

}  // namespace binsign
