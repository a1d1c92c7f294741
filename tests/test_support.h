// Running the real binsign binary on real files, and an independent model of
// what a signed image must contain.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace binsign::testing {

using Bytes = std::vector<std::uint8_t>;

enum class StdoutMode { kCapture, kClosed, kDevFull, kBrokenPipe };

void PrintTo(StdoutMode mode, std::ostream* os);

struct RunResult {
  int exit_status = -1;  // -1 when the process did not exit normally
  int signal = 0;        // the signal that ended it, if one did
  std::string out;
  std::string err;
};

struct RunOptions {
  StdoutMode stdout_mode = StdoutMode::kCapture;
  bool close_stderr = false;
  std::string cwd;               // the child's working folder, if not empty
  std::vector<std::string> env;  // NAME=VALUE entries added to the environment
  // Never under BINSIGN_TEST_WRAPPER: for runs whose point is how the system
  // starts the program (a wrapper such as valgrind loads it differently and
  // needs standard error itself).
  bool direct = false;
  // The child's file-size limit in bytes (RLIMIT_FSIZE), if not negative.
  // Its standard output and error are then pipes, which the limit spares.
  long long file_size_limit = -1;
  // The user the child runs as, if not negative (the caller must be root).
  long long run_as_user = -1;
  // The child is killed with SIGALRM after this many seconds, if not 0.
  unsigned timeout_seconds = 0;
};

// The user-mode emulator that runs the programs under test, from
// BINSIGN_TEST_EMULATOR (set by the build when it cross-compiles); empty
// when they run natively.
std::string EmulatorCommand();

// Runs `program` with exactly these argv entries (argv[0] included) and
// waits for it, with standard input closed. When BINSIGN_TEST_WRAPPER is set
// (for instance to "valgrind -q --error-exitcode=99"), the program runs under
// that command.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& argv,
                     const RunOptions& options = {});
// Runs the binsign under test with argv[0] = "binsign".
RunResult RunBinsign(const std::vector<std::string>& arguments, const RunOptions& options = {});
// Runs the binsign-verify under test.
RunResult RunVerifier(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Runs a shell command with `input` on its standard input and returns its
// standard output (for checking output with independent tools).
std::string RunFilter(const std::string& command, const std::string& input);

// A program from outside the project that a test runs to judge the tools
// (objcopy, srec_cat, jq, ...), with the Debian package that installs it.
struct OutsideProgram {
  std::string name;
  std::string package;
};

// One line naming each of `programs` that is not on the PATH and the
// package to install; empty when all are there. Suites that need them skip
// with this line, so a missing tool reads as one cause, not as wrong bytes.
std::string MissingPrograms(const std::vector<OutsideProgram>& programs);

// A deterministic test image: byte i is i * 31 + seed.
Bytes Pattern(std::size_t length, std::uint8_t seed = 7);

Bytes ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes);

// Bytes as lower-case hexadecimal, as sha1sum and Python's bytes.hex() give
// them.
std::string LowerHex(std::string_view bytes);

// SHA-1 computed by the system's sha1sum, as raw bytes.
Bytes SystemSha1(const Bytes& content);

// `image` with the trailer marker 00 44 4E 45 written at `offset`.
Bytes WithMarkerAt(Bytes image, std::size_t offset);
// The same, with byte `wrong` (0..3) of the marker changed.
Bytes WithNearMarkerAt(Bytes image, std::size_t offset, std::size_t wrong);

// What signing `image` must produce, built from the format description alone
// with the digest from sha1sum.
Bytes ExpectedSignedImage(const Bytes& image);

// The exact standard output lines of a run, joined with CR LF.
std::string Lines(const std::vector<std::string>& lines);

// The standard output of a run that signed `path`, given the signed bytes.
std::string SignedOutput(const Bytes& signed_image, const std::string& path);

inline const std::string kBanner = "+-----------------------------------------------------+";

// Another process holding a file, started as `command(ready, release)`: it
// must create the file `ready` once it holds its file, and let go once the
// file `release` exists. Released at the latest when this object goes.
class HeldFile {
 public:
  using Command =
      std::function<std::vector<std::string>(const std::string& ready, const std::string& release)>;
  HeldFile(const std::filesystem::path& dir, const Command& command);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Whether the holder took the file within 30 seconds.
  bool held() const { return held_; }
  // Lets go and returns the holder's exit status.
  int Release();

 private:
  std::filesystem::path release_;
  int pid_ = -1;
  bool held_ = false;
};

// A fresh folder under the test temporary directory, removed afterwards;
// named after the test's process, so that the folders of a test killed at
// its time limit are removed by the next one.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace binsign::testing
