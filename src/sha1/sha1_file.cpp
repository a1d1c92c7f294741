/*
 * Hashes a file by passing reads of at most kReadChunkSize bytes through one Sha1Stream, so memory
 * use does not grow with the file. A guard owns the descriptor and closes it when an exception
 * leaves the function. A read of zero bytes marks the end, after which the file is closed
 * explicitly and the digest finished.
 */
#include "sha1/sha1_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "sha1/read_chunk.h"
#include "sha1/sha1_stream.h"

namespace binsign::sha1 {
namespace {

#ifdef _WIN32
constexpr int kReadFlags = O_RDONLY | O_BINARY;
#else
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
#endif

// Reads errno, so call it before anything else can overwrite the value.
[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

DigestState Sha1File(const std::string& path, Backend backend) {
  FileDescriptor file(::open(path.c_str(), kReadFlags));
  if (file.get() < 0) ThrowErrno(path);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) ThrowErrno(path);
#ifndef _WIN32
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
#endif

  Sha1Stream stream(backend);
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunkSize);
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer.get(), kReadChunkSize);
    if (got < 0) {
      // A signal came before any byte was read, so the same read is simply repeated.
      if (errno == EINTR) continue;
      ThrowErrno(path);
    }
    if (got == 0) break;
    stream.Update({buffer.get(), static_cast<std::size_t>(got)});
  }
  // Released first, so that the destructor cannot close the same number again.
  if (::close(file.release()) != 0) ThrowErrno(path);
  return stream.Finish();
}

}  // namespace binsign::sha1
