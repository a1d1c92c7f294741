#include <windows.h>

#include <cerrno>
#include <vector>

#include "library/output_file.h"
#include "signer/platform.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

std::string Folder(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash + 1);
}

std::string SystemMessage(DWORD code) {
  char text[256] = {};
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, code, 0, text, sizeof text, nullptr);
  std::string message(text, length);
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return message.empty() ? "system error " + std::to_string(code) : message;
}

class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& destination) {
    char name[MAX_PATH] = {};
    if (::GetTempFileNameA(Folder(destination).c_str(), "bsi", 0, name) == 0) return;
    path_ = name;
    handle_ = ::CreateFileA(name, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~TemporaryFile() {
    Close();
    if (!path_.empty()) ::DeleteFileA(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  HANDLE handle() const { return handle_; }
  const std::string& path() const { return path_; }
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }
  void Renamed() { path_.clear(); }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  std::string path_;
};

}  // namespace

std::string WriteReplacement(const std::string& destination,
                             const std::function<void(const OutputSink&)>& write,
                             std::unique_ptr<ImageFile> held, int& error_number) {
  // Windows gives its own error codes; the caller sees EIO.
  error_number = EIO;
  platform::TerminationDeferred deferred;
  TemporaryFile temporary(destination);
  if (temporary.handle() == INVALID_HANDLE_VALUE) {
    const DWORD failure = ::GetLastError();
    if (failure == ERROR_PATH_NOT_FOUND) {
      error_number = ENOENT;
      return "cannot be created: its folder does not exist";
    }
    return "cannot create a file beside it: " + SystemMessage(failure);
  }
  try {
    write([&](std::span<const std::uint8_t> bytes) {
      while (!bytes.empty()) {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(temporary.handle(), bytes.data(), want, &put, nullptr) || put == 0) {
          throw ToolError("EInOutError", SystemMessage(::GetLastError()));
        }
        bytes = bytes.subspan(put);
      }
    });
  } catch (const ToolError& error) {
    return std::string(error.message());
  }
  if (!::FlushFileBuffers(temporary.handle())) return SystemMessage(::GetLastError());
  temporary.Close();
  // A file held without sharing cannot be replaced on Windows: the input
  // signed in place is let go just before.
  held.reset();
  if (!::MoveFileExA(temporary.path().c_str(), destination.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return "cannot replace it: " + SystemMessage(::GetLastError());
  }
  temporary.Renamed();
  return {};
}

}  // namespace binsign
