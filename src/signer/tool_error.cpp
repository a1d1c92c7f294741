#include "signer/tool_error.h"

#include <execinfo.h>

#include <cerrno>
#include <cstring>

namespace binsign {
namespace {

constexpr int kMaxReturnAddresses = 16;

// Not inlined, so that frame 0 of the capture is always this function and
// frame 1 the code that raised the error.
[[gnu::noinline]] std::vector<std::uintptr_t> CaptureCallChain() {
  void* frames[kMaxReturnAddresses + 4];
  const int count = ::backtrace(frames, kMaxReturnAddresses + 4);
  std::vector<std::uintptr_t> chain;
  // Skip this function and the ToolError constructor.
  for (int i = 2; i < count && static_cast<int>(chain.size()) <= kMaxReturnAddresses; ++i) {
    chain.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  return chain;
}

}  // namespace

ToolError::ToolError(std::string kind, std::string message)
    : kind_(std::move(kind)), message_(std::move(message)), addresses_(CaptureCallChain()) {}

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
