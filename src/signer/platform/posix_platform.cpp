#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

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

// Every signal whose default action ends the process and that can arrive
// from outside at any moment, real-time signals included: all of them but
// the synchronous ones (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS,
// SIGABRT), which report a fault of this process and must not be held, and
// those whose default action ends nothing. SIGKILL and SIGSTOP cannot be
// blocked; the system leaves them out of any mask.
sigset_t TerminationSignals() {
  sigset_t signals;
  sigfillset(&signals);
  for (const int signal :
       {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT, SIGKILL, SIGSTOP, SIGCHLD,
        SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGWINCH}) {
    sigdelset(&signals, signal);
  }
  return signals;
}

// Per thread: threads of a program using the library sign files side by side.
thread_local sigset_t mask_before_deferral;

}  // namespace

// SIGPIPE is ignored so that a pipe whose reader has gone is a failed write
// (and the "Disk Full" report) rather than a silent death; SIGXFSZ likewise,
// so that a write past the file-size limit fails with EFBIG and the image is
// put back instead of being left half-signed. Any of descriptors 0 to 2 that
// is closed gets /dev/null opened read-only in its place: the image can then
// never take a standard descriptor's number and receive console output, and
// a line written to the stand-in still fails.
void PrepareProcess() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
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

namespace {

std::string ReadAll(int fd, std::vector<std::uint8_t>& bytes, std::uint64_t limit) {
  bytes.clear();
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::strerror(errno);
    if (got == 0) return {};
    if (bytes.size() + static_cast<std::size_t>(got) > limit) {
      return "more than " + std::to_string(limit >> 20) + " MiB";
    }
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

}  // namespace

std::string ReadStandardInput(std::vector<std::uint8_t>& bytes, std::uint64_t limit) {
  return ReadAll(STDIN_FILENO, bytes, limit);
}

// Only block and character devices: a FIFO or socket would wait for a
// writer, and a regular file has a better path with a lock.
std::string ReadDevice(const std::string& path, std::vector<std::uint8_t>& bytes,
                       std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat info {};
  std::string problem;
  if (::fstat(fd, &info) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISBLK(info.st_mode) && !S_ISCHR(info.st_mode)) {
    problem = "not a block or character device";
  } else {
    problem = ReadAll(fd, bytes, limit);
  }
  ::close(fd);
  return problem;
}

std::string ConsolePath(std::string_view path) { return std::string(path); }

// Not inlined, so that frame 0 of the capture is always this function.
[[gnu::noinline]] std::size_t CaptureCallChain(int skip, std::span<std::uintptr_t> chain) {
  constexpr int kMaxFrames = 64;
  void* frames[kMaxFrames];
  const int wanted = std::min<int>(kMaxFrames, skip + 1 + static_cast<int>(chain.size()));
  const int captured = ::backtrace(frames, wanted);
  std::size_t stored = 0;
  for (int i = skip + 1; i < captured; ++i) {
    chain[stored++] = reinterpret_cast<std::uintptr_t>(frames[i]);
  }
  return stored;
}

void AdviseLargeBuffer(std::span<std::uint8_t> buffer) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t last = (begin + buffer.size()) & ~(kHugePage - 1);
  // Advice only: a system without huge pages refuses it, and nothing changes.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)buffer;
#endif
}

unsigned UsableCores() {
#ifdef __linux__
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    return std::max(1U, static_cast<unsigned>(CPU_COUNT(&allowed)));
  }
#endif
  // A mask larger than cpu_set_t holds, or no affinity call: every
  // processor the system has.
  return std::max(1U, std::thread::hardware_concurrency());
}

// Blocking, not ignoring: a request that arrives in the window stays pending
// and ends the process as soon as the window closes.
void BeginDeferTermination() {
  const sigset_t signals = TerminationSignals();
  ::pthread_sigmask(SIG_BLOCK, &signals, &mask_before_deferral);
}

void EndDeferTermination() { ::pthread_sigmask(SIG_SETMASK, &mask_before_deferral, nullptr); }

}  // namespace binsign::platform
