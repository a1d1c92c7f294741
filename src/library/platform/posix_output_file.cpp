#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "library/output_file.h"
#include "signer/platform.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The permissions a file created now gets: 0666 less the umask, read
// without changing it for good.
mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& destination) {
    std::string name = Folder(destination) + "/.binsign-image-XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    fd_ = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd_ >= 0) path_ = buffer.data();
  }
  ~TemporaryFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // After the rename there is nothing left to remove.
  void Renamed() { path_.clear(); }

 private:
  int fd_ = -1;
  std::string path_;
};

void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) throw IoError(put == 0 ? ENOSPC : errno);
    bytes = bytes.subspan(static_cast<std::size_t>(put));
  }
}

}  // namespace

std::string WriteReplacement(const std::string& destination,
                             const std::function<void(const OutputSink&)>& write,
                             std::unique_ptr<ImageFile> held, int& error_number) {
  platform::TerminationDeferred deferred;
  TemporaryFile temporary(destination);
  if (temporary.fd() < 0) {
    error_number = errno;
    if (errno == ENOENT || errno == ENOTDIR) {
      return "cannot be created: the folder " + Folder(destination) + " does not exist";
    }
    return "cannot create a file beside it: " + IoErrorMessage(errno);
  }
  try {
    write([&](std::span<const std::uint8_t> bytes) { WriteAll(temporary.fd(), bytes); });
  } catch (const ToolError& error) {
    error_number = error.error_number();
    return std::string(error.message());
  }
  struct stat existing {};
  const mode_t mode =
      ::stat(destination.c_str(), &existing) == 0 ? existing.st_mode & 07777 : NewFileMode();
  if (::fchmod(temporary.fd(), mode) != 0 || ::fsync(temporary.fd()) != 0) {
    error_number = errno;
    return IoErrorMessage(errno);
  }
  if (::rename(temporary.path().c_str(), destination.c_str()) != 0) {
    error_number = errno;
    return "cannot replace it: " + IoErrorMessage(errno);
  }
  temporary.Renamed();
  // The rename itself is durable once the folder is synced.
  const int folder = ::open(Folder(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder >= 0) {
    ::fsync(folder);
    ::close(folder);
  }
  held.reset();
  return {};
}

}  // namespace binsign
