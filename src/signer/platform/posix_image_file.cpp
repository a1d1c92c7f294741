#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "signer/image_open.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

class PosixImageFile final : public ImageFile {
 public:
  explicit PosixImageFile(int fd) : fd_(fd) {}
  PosixImageFile(const PosixImageFile&) = delete;
  PosixImageFile& operator=(const PosixImageFile&) = delete;
  // Closing also releases the flock. Every change has been synced before the
  // file is closed, so a failing close loses nothing.
  ~PosixImageFile() override { ::close(fd_); }

  std::uint64_t Size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) throw IoError(errno);
    return static_cast<std::uint64_t>(info.st_size);
  }

  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t got =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
      if (got < 0) {
        if (errno == EINTR) continue;
        throw IoError(errno);
      }
      if (got == 0) break;
      done += static_cast<std::size_t>(got);
    }
    return done;
  }

  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t put =
          ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(offset + done));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return Failed(put == 0 ? ENOSPC : errno);
      done += static_cast<std::size_t>(put);
    }
    return true;
  }

  bool Truncate(std::uint64_t length) override {
    return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 || Failed(errno);
  }

  bool Sync() override { return ::fdatasync(fd_) == 0 || Failed(errno); }

  std::string LastFailure() const override { return IoErrorMessage(last_error_); }

 private:
  bool Failed(int error) {
    last_error_ = error;
    return false;
  }

  int fd_;
  int last_error_ = 0;
};

bool HasWriteBit(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

std::string NotRegularProblem(const struct stat& info) {
  return S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
}

// The checks on an opened file: a regular file, and one opened for writing
// must carry a write permission bit (a read-only file is refused even for
// root). Empty when the file passes.
std::string Refusal(const struct stat& info, int access) {
  if (!S_ISREG(info.st_mode)) return NotRegularProblem(info);
  if (access != O_RDONLY && !HasWriteBit(info)) return std::strerror(EACCES);
  return {};
}

int OpenWithFlags(const char* path, int access) {
  // O_NONBLOCK: should anything but a regular file get this far, its open
  // must not hang on it (a FIFO without a writer).
  return ::open(path, access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
}

// Without O_PATH, or without /proc: the type is checked by path before the
// open and again on the descriptor. A file swapped for a device between the
// two is opened before the second check refuses it.
int OpenCheckedByPath(const std::string& path, int access, std::string& problem) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    problem = std::strerror(errno);
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    problem = NotRegularProblem(info);
    return -1;
  }
  const int fd = OpenWithFlags(path.c_str(), access);
  if (fd < 0) {
    problem = std::strerror(errno);
    return -1;
  }
  if (::fstat(fd, &info) != 0) {
    problem = std::strerror(errno);
  } else {
    problem = Refusal(info, access);
  }
  if (problem.empty()) return fd;
  ::close(fd);
  return -1;
}

// Opens an existing regular file, or returns -1 with the reason. Opening a
// terminal, tape or watchdog node can act on the device, so the file is
// first taken with O_PATH (following symlinks), which opens nothing, and
// checked on that descriptor; only then is that very file opened for real
// through /proc/self/fd. Swapping the path meanwhile changes nothing.
int OpenRegularFile(const std::string& path, int access, std::string& problem) {
#ifdef O_PATH
  const int located = ::open(path.c_str(), O_PATH | O_CLOEXEC);
  if (located < 0) {
    problem = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(located, &info) != 0) {
    problem = std::strerror(errno);
    ::close(located);
    return -1;
  }
  problem = Refusal(info, access);
  if (!problem.empty()) {
    ::close(located);
    return -1;
  }
  const std::string reopen = "/proc/self/fd/" + std::to_string(located);
  const int fd = OpenWithFlags(reopen.c_str(), access);
  const int error = errno;
  ::close(located);
  if (fd >= 0) return fd;
  // ENOENT here means /proc is not mounted: the descriptor itself is open.
  if (error != ENOENT) {
    problem = std::strerror(error);
    return -1;
  }
#endif
  return OpenCheckedByPath(path, access, problem);
}

// Blocking mode back (meaningless for a regular file, but reads should not
// see EAGAIN), and a hint that the digest reads the file front to back.
std::unique_ptr<ImageFile> Adopt(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::make_unique<PosixImageFile>(fd);
}

bool NoLocks(int error) { return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS; }

Attempt Busy(int error) {
  return error == EWOULDBLOCK || error == EINTR ? Attempt::kBusy : Attempt::kFailed;
}

// Makes `attempt` at the lock, waiting as `wait` says. True when the file
// may be used: locked, or on a file system without locks (said so with
// `unlocked`).
bool Lock(const std::string& path, const LockWait& wait, const char* unlocked,
          const std::function<Attempt(int&)>& attempt, std::string& problem) {
  int error = 0;
  switch (RetryWhileBusy(wait, path, [&] { return attempt(error); })) {
    case Attempt::kTaken:
      return true;
    case Attempt::kBusy:
      problem = StillHeldProblem(wait);
      return false;
    case Attempt::kFailed:
      break;
  }
  if (NoLocks(error)) {
    if (wait.notice) wait.notice(path + ": the file system has no locks; " + unlocked);
    return true;
  }
  problem = std::strerror(error);
  return false;
}

}  // namespace

// Exclusive. While the file is held the run waits only for readers (they
// hold shared locks, and only while they read); a file another process
// holds exclusively, a second signing run or a build script's flock(1), is
// refused at once.
std::unique_ptr<ImageFile> OpenImageFile(const std::string& path, const LockWait& wait) {
  if (path.empty()) return nullptr;
  std::string problem;
  const int fd = OpenRegularFile(path, O_RDWR, problem);
  if (fd < 0) return nullptr;
  const auto attempt = [fd](int& error) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return Attempt::kTaken;
    error = errno;
    if (error != EWOULDBLOCK) return Busy(error);
    // Held: by readers only if a shared lock can be had.
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) return Attempt::kFailed;
    ::flock(fd, LOCK_UN);
    return Attempt::kBusy;
  };
  if (!Lock(path, wait, "signing without one", attempt, problem)) {
    ::close(fd);
    return nullptr;
  }
  return Adopt(fd);
}

// Shared, waited for: a signing run holds the image exclusively from its
// open to its close, so the check never sees it half-written.
std::unique_ptr<ImageFile> OpenImageForReading(const std::string& path, std::string& problem,
                                               const LockWait& wait) {
  const int fd = OpenRegularFile(path, O_RDONLY, problem);
  if (fd < 0) return nullptr;
  const auto attempt = [fd](int& error) {
    if (::flock(fd, LOCK_SH | LOCK_NB) == 0) return Attempt::kTaken;
    error = errno;
    return Busy(error);
  };
  if (!Lock(path, wait, "checking without one", attempt, problem)) {
    ::close(fd);
    return nullptr;
  }
  return Adopt(fd);
}

}  // namespace binsign
