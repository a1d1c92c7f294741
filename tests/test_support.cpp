/*
 * Starts the programs under test as child processes, collects their status and output, and builds
 * the images and console text they should produce. RunBinsign and RunVerifier put an argv[0] in
 * front and go through RunProgram, which sets up the descriptors, forks, applies the limits in the
 * child and reads the captured output after the wait. Expected bytes come from
 * ExpectedSignedImage, whose digest runs sha1sum through RunFilter in a ScratchDir, and
 * SignedOutput reads the digest back out of such an image.
 */
#include "test_support.h"

#include <fcntl.h>
#include <grp.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace binsign::testing {
namespace {

// The child's writes move the offset it shares with this descriptor, so a file is rewound first.
// On a pipe the seek fails without effect, and reading goes on until no write end is left open.
std::string ReadAll(int fd) {
  std::string text;
  ::lseek(fd, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  return text;
}

// The name is unlinked at once, so the file lives only as long as its descriptors. The caller
// closes the one returned.
int TempFd() {
  char name[] = "/tmp/binsign-test-XXXXXX";
  const int fd = ::mkstemp(name);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  return fd;
}

}  // namespace

std::string EmulatorCommand() {
  const char* emulator = std::getenv("BINSIGN_TEST_EMULATOR");
  return emulator != nullptr ? emulator : "";
}

// GoogleTest finds this by its name when it prints a mode. The names must stay in the order of the
// enumerators, whose values index them.
void PrintTo(StdoutMode mode, std::ostream* os) {
  static const char* const kNames[] = {"Capture", "Closed", "DevFull", "BrokenPipe"};
  *os << kNames[static_cast<int>(mode)];
}

RunResult RunProgram(const std::string& program, const std::vector<std::string>& argv,
                     const RunOptions& options) {
  const StdoutMode stdout_mode = options.stdout_mode;
  // Zero is a limit too; only a negative value means none.
  const bool limited = options.file_size_limit >= 0;
  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  if (limited && (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0)) {
    throw std::runtime_error("pipe failed");
  }
  const int out_fd = limited ? out_pipe[1] : TempFd();
  const int err_fd = limited ? err_pipe[1] : TempFd();
  // A broken pipe has no reader from the start: the read end is closed
  // before the child exists, so whichever runs first, the child's first
  // write meets EPIPE. Close-on-exec keeps a concurrent fork in another
  // thread from inheriting a reader meanwhile.
  int broken_pipe_writer = -1;
  if (stdout_mode == StdoutMode::kBrokenPipe) {
    int pipe_fds[2] = {-1, -1};
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    ::close(pipe_fds[0]);
    broken_pipe_writer = pipe_fds[1];
  }
  // Under a wrapper (and always under an emulator) the program becomes one
  // of its arguments, and the wrapper itself is found through PATH.
  std::vector<std::string> command = argv;
  std::string wrapper = EmulatorCommand();
  // A direct run drops the checker but keeps the emulator.
  const char* checker = options.direct ? nullptr : std::getenv("BINSIGN_TEST_WRAPPER");
  if (checker != nullptr && *checker != '\0') wrapper += std::string(" ") + checker;
  const bool wrapped = wrapper.find_first_not_of(' ') != std::string::npos;
  if (wrapped) {
    command.clear();
    // Words are split at white space with no quoting: "valgrind -q --error-exitcode=99" becomes
    // three arguments. The program's path then takes the place of argv[0], so argv must not be
    // empty.
    std::istringstream words(wrapper);
    for (std::string word; words >> word;) command.push_back(word);
    command.push_back(program);
    command.insert(command.end(), argv.begin() + 1, argv.end());
  }
  // These pointers lead into the strings of command, which must stay unchanged until exec.
  std::vector<char*> args;
  for (const std::string& a : command) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(STDIN_FILENO);
    switch (stdout_mode) {
      case StdoutMode::kCapture:
        ::dup2(out_fd, STDOUT_FILENO);
        break;
      case StdoutMode::kClosed:
        ::close(STDOUT_FILENO);
        break;
      case StdoutMode::kDevFull: {
        const int full = ::open("/dev/full", O_WRONLY);
        ::dup2(full, STDOUT_FILENO);
        break;
      }
      case StdoutMode::kBrokenPipe:
        ::dup2(broken_pipe_writer, STDOUT_FILENO);
        break;
    }
    if (options.close_stderr) {
      ::close(STDERR_FILENO);
    } else {
      ::dup2(err_fd, STDERR_FILENO);
    }
    // The program starts with default signal actions and nothing blocked,
    // whatever the test runner set: the tests check what it does itself.
    ::signal(SIGPIPE, SIG_DFL);
    // An ignored signal and the blocked mask both survive exec, so they have to be reset here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A failed setup step leaves with 126, a failed exec with 127. _exit skips the exit handlers
    // and unflushed stdio buffers copied from the test process.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
    if (limited) {
      const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                         static_cast<rlim_t>(options.file_size_limit)};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
    }
    if (options.run_as_user >= 0) {
      const auto user = static_cast<uid_t>(options.run_as_user);
      // The user ID goes last: after setuid the child would no longer have the right to change its
      // groups.
      if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(126);
    }
    // A pending alarm survives exec, so it goes on counting in the program itself.
    if (options.timeout_seconds > 0) ::alarm(options.timeout_seconds);
    for (const std::string& entry : options.env) ::putenv(const_cast<char*>(entry.c_str()));
    if (wrapped) {
      ::execvp(args[0], args.data());
    } else {
      ::execv(program.c_str(), args.data());
    }
    ::_exit(127);
  }
  if (broken_pipe_writer >= 0) ::close(broken_pipe_writer);
  // While the parent held a write end, ReadAll would never see the end of the pipe.
  if (limited) {
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  RunResult result;
  // A program killed by SIGKILL gives exit_status -1 and signal 9; one that returns 3 gives 3 and
  // 0.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // The pipes hold the little a limited run prints.
  result.out = ReadAll(limited ? out_pipe[0] : out_fd);
  result.err = ReadAll(limited ? err_pipe[0] : err_fd);
  ::close(limited ? out_pipe[0] : out_fd);
  ::close(limited ? err_pipe[0] : err_fd);
  return result;
}

RunResult RunBinsign(const std::vector<std::string>& arguments, const RunOptions& options) {
  std::vector<std::string> argv{"binsign"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(BINSIGN_EXE, argv, options);
}

RunResult RunVerifier(const std::vector<std::string>& arguments, const RunOptions& options) {
  std::vector<std::string> argv{"binsign-verify"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return RunProgram(BINSIGN_VERIFY_EXE, argv, options);
}

std::string RunFilter(const std::string& command, const std::string& input) {
  ScratchDir dir;
  WriteFileBytes(dir / "input", Bytes(input.begin(), input.end()));
  // The parentheses make the redirection cover a whole pipeline: in "(a | b) < file" it is a that
  // reads the file.
  const std::string full = "(" + command + ") < '" + (dir / "input").string() + "'";
  FILE* pipe = ::popen(full.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::string output;
  char buffer[4096];
  for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    output.append(buffer, got);
  }
  if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed on: " + input);
  return output;
}

std::string MissingPrograms(const std::vector<OutsideProgram>& programs) {
  const char* path = std::getenv("PATH");
  const std::string folders = path != nullptr ? path : "/usr/bin:/bin";
  std::string missing;
  for (const OutsideProgram& program : programs) {
    bool found = false;
    // The bound is inclusive so that an empty last entry is visited: for "/bin:" the second round
    // starts at 5, the length, and tries the current folder, which is what an empty entry means.
    for (std::size_t start = 0; start <= folders.size() && !found;) {
      std::size_t colon = folders.find(':', start);
      if (colon == std::string::npos) colon = folders.size();
      const std::string folder = colon > start ? folders.substr(start, colon - start) : ".";
      found = ::access((folder + "/" + program.name).c_str(), X_OK) == 0;
      start = colon + 1;
    }
    if (!found) {
      missing += (missing.empty() ? "" : "; ") + program.name +
                 " not found on the PATH: install the Debian package " + program.package;
    }
  }
  return missing;
}

// Values wrap at 256: with seed 7, byte 9 is 286 - 256 = 30.
Bytes Pattern(std::size_t length, std::uint8_t seed) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + seed);
  return out;
}

// A file that cannot be opened reads as empty, with no exception.
Bytes ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::string LowerHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  // Unsigned, so that a byte from 0x80 up does not become a negative index.
  for (const unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

// sha1sum prints the 40 digits first; the file name after them is ignored.
Bytes SystemSha1(const Bytes& content) {
  const std::string hex = RunFilter("sha1sum", std::string(content.begin(), content.end()));
  if (hex.size() < 40) throw std::runtime_error("sha1sum gave no digest");
  Bytes digest;
  for (int i = 0; i < 40; i += 2) {
    digest.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return digest;
}

// The four bytes from offset on must lie inside the image, which is not extended.
Bytes WithMarkerAt(Bytes image, std::size_t offset) {
  const Bytes marker = {0x00, 0x44, 0x4E, 0x45};
  std::copy(marker.begin(), marker.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
  return image;
}

Bytes WithNearMarkerAt(Bytes image, std::size_t offset, std::size_t wrong) {
  image = WithMarkerAt(std::move(image), offset);
  // Flipping the lowest bit always gives a different byte: wrong = 1 turns 44 into 45.
  image[offset + wrong] ^= 0x01;
  return image;
}

// The trailer is 36 bytes: 4 of marker, 20 of digest, 12 zeros. An image of 100 bytes becomes 136,
// with 88 00 00 00 at offset 32.
Bytes ExpectedSignedImage(const Bytes& image) {
  const Bytes marker = {0x00, 0x44, 0x4E, 0x45};
  std::size_t unsigned_length = image.size();
  // Only the marker 36 bytes from the end decides that an old trailer is there and gets cut off;
  // its digest is not looked at.
  if (image.size() >= 36 && Bytes(image.end() - 36, image.end() - 32) == marker) {
    unsigned_length -= 36;
  }
  Bytes signed_image(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(unsigned_length));
  // Padding makes room for the length field at 32 to 35. An image of 10 bytes grows to 36 and ends
  // up as 72.
  if (signed_image.size() < 36) signed_image.resize(36, 0);
  const std::uint64_t total = signed_image.size() + 36;
  for (int i = 0; i < 4; ++i) signed_image[32 + i] = static_cast<std::uint8_t>(total >> (8 * i));
  signed_image.insert(signed_image.end(), marker.begin(), marker.end());
  // The digest covers the length field and the marker, so both must be in place before it is
  // taken.
  const Bytes digest = SystemSha1(signed_image);
  signed_image.insert(signed_image.end(), digest.begin(), digest.end());
  signed_image.resize(signed_image.size() + 12, 0);
  return signed_image;
}

// The last line gets its CR LF too.
std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

std::string SignedOutput(const Bytes& signed_image, const std::string& path) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::vector<std::string> lines{kBanner};
  // The digest sits before the 12 zeros, so it starts 20 + 12 bytes from the end: at 104 in an
  // image of 136.
  const std::size_t digest_at = signed_image.size() - 32;
  for (int word = 0; word < 5; ++word) {
    std::string line = "H" + std::to_string(word) + " = ";
    for (int i = 0; i < 4; ++i) {
      const std::uint8_t byte = signed_image[digest_at + 4 * word + i];
      line += kDigits[byte >> 4];
      line += kDigits[byte & 15];
    }
    lines.push_back(line);
  }
  lines.push_back(path + " signed Ok");
  lines.push_back(kBanner);
  return Lines(lines);
}

// The folder must outlive this object, since Release writes a file into it. A holder that never
// gets ready does not throw; held() stays false.
HeldFile::HeldFile(const std::filesystem::path& dir, const Command& command)
    : release_(dir / "release") {
  const std::filesystem::path ready = dir / "ready";
  const std::vector<std::string> words = command(ready.string(), release_.string());
  std::vector<char*> args;
  for (const std::string& word : words) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // 3000 rounds of 10 ms make the 30 seconds.
  for (int i = 0; i < 3000 && !held_; ++i) {
    held_ = std::filesystem::exists(ready);
    if (!held_) ::usleep(10000);
  }
}

HeldFile::~HeldFile() { Release(); }

// Gives -1 when already released or when the holder did not exit normally.
int HeldFile::Release() {
  if (pid_ < 0) return -1;
  WriteFileBytes(release_, {});
  int status = 0;
  ::waitpid(pid_, &status, 0);
  // Marks the child as reaped, so the destructor does nothing after an explicit call.
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

// Folders that a test killed at its time limit left behind: named after a
// process that no longer exists. Each new folder sweeps them away.
void RemoveLeftFolders(const std::filesystem::path& temp) {
  std::error_code error;
  // With the error code passed in, a folder that cannot be listed gives an empty loop.
  for (const auto& entry : std::filesystem::directory_iterator(temp, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("binsign-", 0) != 0) continue;
    const std::size_t dash = name.find('-', 8);
    // The digits must run from position 8, just after "binsign-", up to the next dash:
    // "binsign-4711-ab12CD" belongs to process 4711, while the "binsign-test-" names of TempFd are
    // passed over.
    if (dash == std::string::npos || dash == 8 || name.find_first_not_of("0123456789", 8) != dash) {
      continue;
    }
    const pid_t owner = static_cast<pid_t>(std::stol(name.substr(8, dash - 8)));
    // Signal 0 only asks whether the process exists. Any error but ESRCH, such as EPERM for
    // another user's process, leaves the folder alone.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(entry.path(), ignored);
  }
}

}  // namespace

ScratchDir::ScratchDir() {
  const std::filesystem::path temp = std::filesystem::temp_directory_path();
  RemoveLeftFolders(temp);
  // RemoveLeftFolders reads the process number out of this name, so the two must change together.
  // mkdtemp fills in the X's in place.
  std::string pattern = (temp / ("binsign-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  // A test may have taken away access to its folder, which would stop the removal. Errors go into
  // a code because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace binsign::testing
