// What differs between operating systems outside the image file itself: the
// argument list, the console streams and the error report's addresses.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace binsign::platform {

// Standard output and standard error, as Console and the verifier name them.
inline constexpr int kStandardOutput = 1;
inline constexpr int kStandardError = 2;

// Process-wide settings made once before anything is printed.
void PrepareProcess();

// The argument list: entry 0 is the running program's own full path as the
// system reports it (not the name it was started by); entries 1..n are the
// arguments. Empty when the command line holds no word at all (n = -1).
std::vector<std::string> ProcessArguments(int argc, const char* const* argv);

// Hands all of `bytes` to the system in one write. False when the write is
// refused or short.
bool WriteWhole(int stream, std::string_view bytes);

// Reads a whole stream that has no size of its own into `bytes`: standard
// input (a pipe), or a block or character device by its path (a flash
// partition read for a slot check). At most `limit` bytes; returns the
// reason on failure, nothing on success. Nothing is locked.
inline constexpr std::uint64_t kStreamLimit = std::uint64_t{1} << 30;
std::string ReadStandardInput(std::vector<std::uint8_t>& bytes, std::uint64_t limit = kStreamLimit);
std::string ReadDevice(const std::string& path, std::vector<std::uint8_t>& bytes,
                       std::uint64_t limit = kStreamLimit);

// A path converted from the system's 8-bit code page to the console's, for
// the lines that show it; the identity where both are the same character
// set. The fixed texts around it are never converted.
std::string ConsolePath(std::string_view path);

// Fills `chain` with return addresses of the calling chain, innermost first,
// without the `skip` innermost frames (this function not counted), and
// returns how many it stored. Allocates nothing in a static build; elsewhere
// the first capture may load the unwinder, and stores nothing if that fails.
std::size_t CaptureCallChain(int skip, std::span<std::uintptr_t> chain);

// Asks the system to back a large buffer that is about to be written for
// the first time with huge pages, where it has them: a quarter of a GiB in
// 4 KiB pages costs far more in page faults than in copying.
void AdviseLargeBuffer(std::span<std::uint8_t> buffer);

// How many processors this process may run on: those of its affinity mask
// (a taskset, a container's cpuset), not every processor of the machine; at
// least 1.
unsigned UsableCores();

// Termination requests (every asynchronous signal that would end the
// process; on Windows the console's control events) are held back from BeginDeferTermination to
// EndDeferTermination; one that arrived meanwhile takes effect at the end.
// The window must not nest.
void BeginDeferTermination();
void EndDeferTermination();

// Holds termination requests back for the life of the object, or, after
// KeepUntilExit, until the process ends: a run whose image is in no known
// state must still get its report out and end with its own status.
class TerminationDeferred {
 public:
  TerminationDeferred() { BeginDeferTermination(); }
  ~TerminationDeferred() {
    if (!kept_) EndDeferTermination();
  }
  TerminationDeferred(const TerminationDeferred&) = delete;
  TerminationDeferred& operator=(const TerminationDeferred&) = delete;
  void KeepUntilExit() { kept_ = true; }

 private:
  bool kept_ = false;
};

}  // namespace binsign::platform
