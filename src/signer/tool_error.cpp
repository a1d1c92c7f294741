/*
 * Builds the exceptions that end a run. The constructor cuts kind and message into fixed buffers
 * and records the call chain, and the factory functions pair a kind with its text. Those for
 * system calls also store the errno, which otherwise stays 0.
 */
#include "signer/tool_error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "signer/platform.h"

namespace binsign {
namespace {

template <std::size_t N>
void CopyCut(std::array<char, N>& to, std::string_view text) {
  // One place is kept for the terminator, up to which kind() and message() read: a 300-character
  // message keeps its first 255.
  const std::size_t size = std::min(text.size(), N - 1);
  std::memcpy(to.data(), text.data(), size);
  to[size] = '\0';
}

}  // namespace

// The capture skips the constructor itself, so the first address is the code
// that raised the error.
[[gnu::noinline]] ToolError::ToolError(std::string_view kind, std::string_view message)
    : address_count_(platform::CaptureCallChain(1, addresses_)) {
  CopyCut(kind_, kind);
  CopyCut(message_, message);
}

std::string IoErrorMessage(int errno_value) {
  // Several errnos share one text, so the message alone can't tell them apart: EPIPE and ENOSPC
  // read the same, and only error_number() separates them.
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

ToolError IoError(int errno_value) {
  ToolError error("EInOutError", IoErrorMessage(errno_value));
  error.set_error_number(errno_value);
  return error;
}

ToolError DiskFullError() {
  ToolError error("EInOutError", "Disk Full");
  error.set_error_number(ENOSPC);
  return error;
}

ToolError OutOfMemoryError() { return ToolError("EOutOfMemory", "Out of memory"); }

ToolError OtherError(std::string_view message) { return ToolError("Exception", message); }

}  // namespace binsign
