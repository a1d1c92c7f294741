/*
 * Reads the whole command line first, then checks the files one by one and folds their results
 * into a single exit status. Verdicts go to the output descriptor, and usage and read problems to
 * the error descriptor. A wrong option therefore stops the run before a file is opened, while a
 * file that can't be read doesn't keep the later ones from being checked.
 */
#include "verify/verify_cli.h"

#include <string_view>

#include "signer/image_open.h"
#include "signer/platform.h"
#include "signer/tool_error.h"
#include "verify/verify_image.h"

#ifndef BINSIGN_VERSION
#define BINSIGN_VERSION "unknown"
#endif

namespace binsign {
namespace {

constexpr std::string_view kUsage =
    "Usage: binsign-verify [OPTION]... FILE...\n"
    "Check images signed by binsign without changing them.\n"
    "\n"
    "  -q, --quiet    print only the files that fail\n"
    "      --help     display this help and exit\n"
    "      --version  output version information and exit\n"
    "\n"
    "For each FILE prints 'FILE: OK' or 'FILE: FAILED (reason)'.\n"
    "Exit status: 0 if every FILE verifies, 1 if any fails a check,\n"
    "2 if a FILE cannot be read or the command line is wrong.\n";

class Output {
 public:
  Output(int out_fd, int err_fd) : out_fd_(out_fd), err_fd_(err_fd) {}
  // The write stands left of the &&, so it is still tried after an earlier failure, and one
  // failure keeps ok_ false for good.
  void Out(std::string_view text) { ok_ = platform::WriteWhole(out_fd_, text) && ok_; }
  // The result is dropped: a lost error line doesn't change the exit status.
  void Err(std::string_view text) { platform::WriteWhole(err_fd_, text); }
  bool ok() const { return ok_; }

 private:
  int out_fd_;
  int err_fd_;
  bool ok_ = true;
};

int UsageError(Output& output, const std::string& problem) {
  output.Err("binsign-verify: " + problem +
             "\nTry 'binsign-verify --help' for more information.\n");
  return kVerifyTrouble;
}

}  // namespace

int RunVerify(const std::vector<std::string>& arguments, int out_fd, int err_fd) {
  Output output(out_fd, err_fd);
  bool quiet = false;
  bool options_done = false;
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    // A lone "-" and an empty argument count as files, and after "--" so does everything else,
    // even "-q".
    if (options_done || argument == "-" || argument.empty() || argument[0] != '-') {
      files.push_back(argument);
    } else if (argument == "--") {
      options_done = true;
    } else if (argument == "-q" || argument == "--quiet") {
      quiet = true;
    } else if (argument == "--help") {
      output.Out(kUsage);
      // Acts as soon as it is reached: a wrong option before it wins, one after it is never looked
      // at.
      return output.ok() ? kVerifyOk : kVerifyTrouble;
    } else if (argument == "--version") {
      output.Out(std::string("binsign-verify ") + BINSIGN_VERSION + " (SHA-1 backend: " +
                 std::string(sha1::BackendName(sha1::ActiveBackend())) + ")\n");
      return output.ok() ? kVerifyOk : kVerifyTrouble;
    } else if (argument.rfind("--", 0) == 0) {
      return UsageError(output, "unrecognized option '" + argument + "'");
    } else {
      // Short options can't be joined: "-qq" ends here, reported as 'qq'.
      return UsageError(output, "invalid option -- '" + argument.substr(1) + "'");
    }
  }
  if (files.empty()) return UsageError(output, "missing file operand");

  int status = kVerifyOk;
  for (const std::string& file : files) {
    std::string problem;
    auto image = OpenImageForReading(file, problem);
    if (!image) {
      output.Err("binsign-verify: " + file + ": " + problem + "\n");
      status = kVerifyTrouble;
      continue;
    }
    try {
      const Verdict verdict = VerifyImage(*image);
      if (verdict.ok) {
        if (!quiet) output.Out(file + ": OK\n");
      } else {
        output.Out(file + ": FAILED (" + verdict.reason + ")\n");
        // The status only gets worse. A failed check replaces OK but not trouble, so an unreadable
        // file and a corrupt one give kVerifyTrouble in either order.
        if (status == kVerifyOk) status = kVerifyFailed;
      }
    } catch (const ToolError& error) {
      output.Err("binsign-verify: " + file + ": " + std::string(error.message()) + "\n");
      status = kVerifyTrouble;
    }
  }
  // Verdicts that could not be written count as trouble, even when each file verified.
  return output.ok() ? status : kVerifyTrouble;
}

}  // namespace binsign
