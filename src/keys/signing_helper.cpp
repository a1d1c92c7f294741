#include "keys/signing_helper.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace binsign::keys {
namespace {

class Pipe {
 public:
  Pipe() {
    if (::pipe2(ends_, O_CLOEXEC) != 0) throw SealError("no pipe for the signing helper");
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void CloseRead() { Close(ends_[0]); }
  void CloseWrite() { Close(ends_[1]); }

 private:
  static void Close(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int ends_[2] = {-1, -1};
};

// A signature is 64 bytes; a helper that writes far more is not giving one.
constexpr std::size_t kMostOutput = 4096;

}  // namespace

std::vector<std::uint8_t> HelperSource::Sign(std::span<const std::uint8_t> manifest) {
  Pipe input, output;
  // The manifest fits the pipe's buffer: written before the helper starts,
  // so that no write can meet a helper that has already gone.
  if (::write(input.write_end(), manifest.data(), manifest.size()) !=
      static_cast<ssize_t>(manifest.size())) {
    throw SealError("the manifest cannot be handed to the signing helper");
  }
  input.CloseWrite();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read_end(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write_end(), STDOUT_FILENO);
  std::string algorithm = "ed25519";
  std::string program = program_;
  std::string public_key = public_key_path_;
  char* argv[] = {program.data(), algorithm.data(), public_key.data(), nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, program_.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw SealError("the signing helper " + program_ + " cannot be run: " + std::strerror(spawned));
  }
  input.CloseRead();
  output.CloseWrite();
  std::vector<std::uint8_t> signature;
  std::uint8_t buffer[512];
  for (;;) {
    const ssize_t got = ::read(output.read_end(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    if (signature.size() < kMostOutput) signature.insert(signature.end(), buffer, buffer + got);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    throw SealError(Name() + " was ended by signal " + std::to_string(WTERMSIG(status)) +
                    "; nothing was written");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw SealError(Name() + " failed (exit status " + std::to_string(WEXITSTATUS(status)) +
                    "); nothing was written");
  }
  if (signature.size() != kEd25519SignatureSize) {
    throw SealError(Name() + " gave " + std::to_string(signature.size()) +
                    " bytes, not a 64-byte Ed25519 signature; nothing was written");
  }
  return signature;
}

}  // namespace binsign::keys
