#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "signer/platform.h"

namespace binsign::platform {
namespace {

std::string RunningProgramPath(const char* fallback) {
  std::string path(PATH_MAX, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return fallback;
  path.resize(static_cast<std::size_t>(length));
  return path;
}

}  // namespace

// SIGPIPE is ignored so that a pipe whose reader has gone is a failed write
// (and the "Disk Full" report) rather than a silent death. Any of
// descriptors 0 to 2 that is closed gets /dev/null opened read-only in its
// place: the image can then never take a standard descriptor's number and
// receive console output, and a line written to the stand-in still fails.
void PrepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int stand_in = ::open("/dev/null", O_RDONLY);
    if (stand_in >= 0 && stand_in != fd) {
      ::dup2(stand_in, fd);
      ::close(stand_in);
    }
  }
}

std::vector<std::string> ProcessArguments(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  if (argc <= 0) return arguments;
  arguments.reserve(static_cast<std::size_t>(argc));
  arguments.push_back(RunningProgramPath(argv[0] != nullptr ? argv[0] : ""));
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

bool WriteWhole(int stream, std::string_view bytes) {
  for (;;) {
    const ssize_t written = ::write(stream, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    return written == static_cast<ssize_t>(bytes.size());
  }
}

std::string ConsoleText(std::string_view line) { return std::string(line); }

// Not inlined, so that frame 0 of the capture is always this function.
[[gnu::noinline]] std::vector<std::uintptr_t> CaptureCallChain(int skip, int count) {
  std::vector<void*> frames(static_cast<std::size_t>(skip + count + 1));
  const int captured = ::backtrace(frames.data(), static_cast<int>(frames.size()));
  std::vector<std::uintptr_t> chain;
  for (int i = skip + 1; i < captured; ++i) {
    chain.push_back(reinterpret_cast<std::uintptr_t>(frames[static_cast<std::size_t>(i)]));
  }
  return chain;
}

}  // namespace binsign::platform
