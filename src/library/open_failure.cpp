#include "library/open_failure.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace binsign {

OpenFailure WhyNotOpened(const std::string& path, bool for_writing) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  if (!fs::exists(status)) {
    const bool no_entry = !error || error == std::errc::no_such_file_or_directory;
    return {"no such file", no_entry ? ENOENT : error.value()};
  }
  if (!fs::is_regular_file(status)) {
    return {"not a regular file", fs::is_directory(status) ? EISDIR : EINVAL};
  }
  constexpr fs::perms kWrite =
      fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
  if (for_writing && (status.permissions() & kWrite) == fs::perms::none) {
    return {"read-only", EACCES};
  }
  // The system's own refusal (permissions), else the lock kept it out.
  if (std::FILE* file = std::fopen(path.c_str(), for_writing ? "r+b" : "rb")) {
    std::fclose(file);
    return {"held by another process", EBUSY};
  }
  const int refused = errno;
  return {std::strerror(refused), refused};
}

}  // namespace binsign
