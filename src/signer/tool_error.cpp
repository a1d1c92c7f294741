#include "signer/tool_error.h"

#include <cerrno>
#include <cstring>

#include "signer/platform.h"

namespace binsign {
namespace {

constexpr int kMaxReturnAddresses = 16;

}  // namespace

// The capture skips the constructor itself, so the first address is the code
// that raised the error.
[[gnu::noinline]] ToolError::ToolError(std::string kind, std::string message)
    : kind_(std::move(kind)),
      message_(std::move(message)),
      addresses_(platform::CaptureCallChain(1, kMaxReturnAddresses + 1)) {}

std::string IoErrorMessage(int errno_value) {
  switch (errno_value) {
    case ENOENT:
      return "File not found";
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
      return "Invalid filename";
    case EACCES:
    case EPERM:
    case EBUSY:
    case ETXTBSY:
    case EWOULDBLOCK:
    case EROFS:
      return "Access denied";
    case EMFILE:
    case ENFILE:
      return "Too many open files";
    case ENOSPC:
    case EPIPE:
    case EBADF:
      return "Disk Full";
    default:
      return std::strerror(errno_value);
  }
}

ToolError IoError(int errno_value) { return ToolError("EInOutError", IoErrorMessage(errno_value)); }

ToolError DiskFullError() { return ToolError("EInOutError", "Disk Full"); }

ToolError OutOfMemoryError() { return ToolError("EOutOfMemory", "Out of memory"); }

}  // namespace binsign
