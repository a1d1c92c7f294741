#include <windows.h>

#include <algorithm>

#include "signer/image_open.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message = length > 0 ? std::string(text, length) : "Error " + std::to_string(error);
  ::LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message;
}

std::string WindowsIoMessage(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return "File not found";
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return "Invalid filename";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return "Access denied";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "Too many open files";
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return "Disk Full";
    default:
      return SystemMessage(error);
  }
}

ToolError WindowsIoError(DWORD error) { return ToolError("EInOutError", WindowsIoMessage(error)); }

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Reads and writes go in pieces a DWORD count can hold.
constexpr std::size_t kLargestTransfer = 1U << 30;

class WindowsImageFile final : public ImageFile {
 public:
  explicit WindowsImageFile(HANDLE handle) : handle_(handle) {}
  WindowsImageFile(const WindowsImageFile&) = delete;
  WindowsImageFile& operator=(const WindowsImageFile&) = delete;
  ~WindowsImageFile() override { ::CloseHandle(handle_); }

  std::uint64_t Size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_, &size)) throw WindowsIoError(::GetLastError());
    return static_cast<std::uint64_t>(size.QuadPart);
  }

  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      OVERLAPPED at = At(offset + done);
      DWORD got = 0;
      const auto want = static_cast<DWORD>(std::min(out.size() - done, kLargestTransfer));
      if (!::ReadFile(handle_, out.data() + done, want, &got, &at)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_HANDLE_EOF) break;
        throw WindowsIoError(error);
      }
      if (got == 0) break;
      done += got;
    }
    return done;
  }

  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    std::size_t done = 0;
    while (done < data.size()) {
      OVERLAPPED at = At(offset + done);
      DWORD put = 0;
      const auto want = static_cast<DWORD>(std::min(data.size() - done, kLargestTransfer));
      if (!::WriteFile(handle_, data.data() + done, want, &put, &at))
        return Failed(::GetLastError());
      if (put == 0) return Failed(ERROR_DISK_FULL);
      done += put;
    }
    return true;
  }

  bool Truncate(std::uint64_t length) override {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
    return ::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end) != 0 ||
           Failed(::GetLastError());
  }

  bool Sync() override { return ::FlushFileBuffers(handle_) != 0 || Failed(::GetLastError()); }

  std::string LastFailure() const override { return WindowsIoMessage(last_error_); }

 private:
  bool Failed(DWORD error) {
    last_error_ = error;
    return false;
  }

  HANDLE handle_;
  DWORD last_error_ = 0;
};

bool IsRegularFile(HANDLE handle, DWORD refused_attributes = FILE_ATTRIBUTE_DIRECTORY) {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(handle) == FILE_TYPE_DISK && ::GetFileInformationByHandle(handle, &info) &&
         (info.dwFileAttributes & refused_attributes) == 0;
}

bool SharingViolation() { return ::GetLastError() == ERROR_SHARING_VIOLATION; }

// True when the file can be opened for reading beside its current holders:
// they are readers (a check under way), not a writer.
bool HeldByReadersOnly(const std::string& path) {
  const HANDLE probe = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (probe == INVALID_HANDLE_VALUE) return false;
  ::CloseHandle(probe);
  return true;
}

}  // namespace

// Share mode none: while the tool holds the image no other open of it can
// succeed. A file other programs hold only for reading (a check under way)
// is waited for, up to the limit; one held for writing is refused at once.
// A read-only file refuses the write access.
std::unique_ptr<ImageFile> OpenImageFile(const std::string& path, const LockWait& wait) {
  if (path.empty()) return nullptr;
  HANDLE handle = INVALID_HANDLE_VALUE;
  RetryWhileBusy(wait, path, [&] {
    handle = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return Attempt::kTaken;
    return SharingViolation() && HeldByReadersOnly(path) ? Attempt::kBusy : Attempt::kFailed;
  });
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // The system refuses write access to a read-only file by itself, except for
  // a privileged process under some emulations: refuse it here too.
  if (!IsRegularFile(handle, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    ::CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<WindowsImageFile>(handle);
}

// A writer's share mode refuses the open: waited for, up to the limit.
std::unique_ptr<ImageFile> OpenImageForReading(const std::string& path, std::string& problem,
                                               const LockWait& wait) {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  const Attempt result = RetryWhileBusy(wait, path, [&] {
    handle = ::CreateFileA(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return Attempt::kTaken;
    error = ::GetLastError();
    return error == ERROR_SHARING_VIOLATION ? Attempt::kBusy : Attempt::kFailed;
  });
  if (handle == INVALID_HANDLE_VALUE) {
    problem = result == Attempt::kBusy ? StillHeldProblem(wait) : SystemMessage(error);
    return nullptr;
  }
  if (!IsRegularFile(handle)) {
    problem = "Is a directory or not a regular file";
    ::CloseHandle(handle);
    return nullptr;
  }
  return std::make_unique<WindowsImageFile>(handle);
}

}  // namespace binsign
