#include "verify_tool/verify_cli.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "formats/image_options.h"
#include "keys/tool_options.h"
#include "library/check_file.h"
#include "signer/image_open.h"
#include "signer/platform.h"
#include "signer/tool_error.h"
#include "verify/verify_image.h"
#include "verify/verify_output.h"

#ifndef BINSIGN_VERSION
#define BINSIGN_VERSION "unknown"
#endif

namespace binsign {
namespace {

constexpr std::string_view kUsage =
    "Usage: binsign-verify [OPTION]... FILE...\n"
    "Check images signed by binsign without changing them.\n"
    "\n"
    "  -q, --quiet         print only the files that fail\n"
    "      --show          print each file's trailer fields after its line\n"
    "      --json          print one JSON object per file and line instead\n"
    "      --slot          each FILE is a slot read back from a device: the image\n"
    "                      is its first L bytes (L from the length field), the\n"
    "                      rest (erased flash) is ignored; FILE may be a block\n"
    "                      or character device (a flash partition)\n"
    "      --wait=SECONDS  wait at most SECONDS for a process that holds a FILE\n"
    "                      for writing (default 60; 0: do not wait)\n"
    "      --public-key=PUB  an image signed with a key is OK only when one of\n"
    "                      its signatures verifies with the Ed25519 public key\n"
    "                      in PUB (PEM or DER); repeatable\n"
    "      --help          display this help and exit\n"
    "      --version       output version information and exit\n"
    "\n"
    "HEX, S-record and ELF files are checked through the image they hold, as\n"
    "binsign-image signs it:\n";

constexpr std::string_view kUsageEnd =
    "\n"
    "A FILE of '-' is standard input. --json always holds every field, so\n"
    "--show does not go with it.\n"
    "For each FILE prints 'FILE: OK' or 'FILE: FAILED (reason)'.\n"
    "Exit status: 0 if every FILE verifies, 1 if any fails a check,\n"
    "2 if a FILE cannot be read or stays held past the wait, the command\n"
    "line is wrong, or standard output cannot be written (the remaining\n"
    "FILEs are then not checked).\n";

class Output {
 public:
  Output(int out_fd, int err_fd) : out_fd_(out_fd), err_fd_(err_fd) {}
  void Out(std::string_view text) { ok_ = platform::WriteWhole(out_fd_, text) && ok_; }
  void Err(std::string_view text) { platform::WriteWhole(err_fd_, text); }
  bool ok() const { return ok_; }

 private:
  int out_fd_;
  int err_fd_;
  bool ok_ = true;
};

// A whole number of seconds, 0 to a day.
bool ParseSeconds(std::string_view text, std::chrono::milliseconds& limit) {
  if (text.empty() || text.size() > 5) return false;
  long seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    seconds = seconds * 10 + (c - '0');
  }
  if (seconds > 86'400) return false;
  limit = std::chrono::seconds(seconds);
  return true;
}

int UsageError(Output& output, const std::string& problem) {
  output.Err("binsign-verify: " + problem +
             "\nTry 'binsign-verify --help' for more information.\n");
  return kVerifyTrouble;
}

}  // namespace

int RunVerify(const std::vector<std::string>& arguments, int out_fd, int err_fd) {
  Output output(out_fd, err_fd);
  bool quiet = false;
  bool show = false;
  bool json = false;
  bool slot = false;
  bool options_done = false;
  LockWait wait{.notice = [&output](const std::string& line) {
    output.Err("binsign-verify: " + line + "\n");
  }};
  std::vector<std::string> files;
  std::vector<std::string> public_keys;
  formats::ImageOptions image;
  image.rules.verifying = true;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_done || argument == "-" || argument.empty() || argument[0] != '-') {
      files.push_back(argument);
    } else if (argument == "--") {
      options_done = true;
    } else if (argument == "-q" || argument == "--quiet") {
      quiet = true;
    } else if (argument == "--show") {
      show = true;
    } else if (argument == "--json") {
      json = true;
    } else if (argument == "--slot") {
      slot = true;
    } else if (const std::size_t equals = argument.find('=');
               formats::IsImageOption(argument.substr(0, equals))) {
      std::string value;
      if (equals != std::string::npos) {
        value = argument.substr(equals + 1);
      } else if (++i < arguments.size()) {
        value = arguments[i];
      } else {
        return UsageError(output, "option '" + argument + "' requires an argument");
      }
      if (std::string problem = formats::SetImageOption(argument.substr(0, equals), value, image);
          !problem.empty()) {
        return UsageError(output, problem);
      }
    } else if (argument == "--public-key" || argument.rfind("--public-key=", 0) == 0) {
      if (argument.size() > 12) {
        public_keys.push_back(argument.substr(13));
      } else if (++i < arguments.size()) {
        public_keys.push_back(arguments[i]);
      } else {
        return UsageError(output, "option '--public-key' requires an argument");
      }
    } else if (argument == "--wait" || argument.rfind("--wait=", 0) == 0) {
      std::string value;
      if (argument.size() > 6) {
        value = argument.substr(7);
      } else if (++i < arguments.size()) {
        value = arguments[i];
      } else {
        return UsageError(output, "option '--wait' requires an argument");
      }
      if (!ParseSeconds(value, wait.limit)) {
        return UsageError(
            output, "invalid wait '" + value + "': a whole number of seconds from 0 to 86400");
      }
    } else if (argument == "--help") {
      output.Out(std::string(kUsage) + std::string(formats::kImageOptionsHelp) +
                 std::string(kUsageEnd));
      return output.ok() ? kVerifyOk : kVerifyTrouble;
    } else if (argument == "--version") {
      output.Out(std::string("binsign-verify ") + BINSIGN_VERSION + " (SHA-1 backend: " +
                 std::string(sha1::BackendName(sha1::ActiveBackend())) + ")\n");
      return output.ok() ? kVerifyOk : kVerifyTrouble;
    } else if (argument.rfind("--", 0) == 0) {
      return UsageError(output, "unrecognized option '" + argument + "'");
    } else {
      return UsageError(output, "invalid option -- '" + argument.substr(1) + "'");
    }
  }
  if (files.empty()) return UsageError(output, "missing file operand");
  if (show && json) {
    return UsageError(output,
                      "--show and --json do not go together: the JSON object holds every field");
  }

  KeyedInspector inspect;
  try {
    inspect = keys::MakeVerifyInspector(public_keys);
  } catch (const std::exception& error) {
    output.Err(std::string("binsign-verify: ") + error.what() + "\n");
    return kVerifyTrouble;
  }
  int status = kVerifyOk;
  for (const std::string& file : files) {
    const ImageReport report =
        CheckFile(file, image, slot, show || json, wait, sha1::ActiveBackend(), inspect);
    if (report.state == ImageState::kError) {
      output.Err("binsign-verify: " + file + ": " + report.reason + "\n");
      status = kVerifyTrouble;
    } else if (report.state != ImageState::kOk && status == kVerifyOk) {
      status = kVerifyFailed;
    }
    if (json) {
      output.Out(JsonLine(file, report));
    } else if (report.state != ImageState::kError && !(quiet && report.state == ImageState::kOk)) {
      output.Out(VerdictLine(file, report) + (show ? FieldLines(report) : ""));
    }
    // Nobody reads the verdicts any more (a reader that went away, a full
    // disk): checking the rest would only hold their locks for nothing.
    if (!output.ok()) {
      output.Err("binsign-verify: cannot write to standard output; stopped\n");
      return kVerifyTrouble;
    }
  }
  return status;
}

}  // namespace binsign
