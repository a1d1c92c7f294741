/*
 * Runs the binsign-image command line, from arguments to signed files, messages and an exit
 * status. RunImageTool has Parse fill a Command, answers --help and --version, builds the seal
 * step if a signing option was given, then signs the files in turn, each with its own copy of the
 * shared SignRequest. Parse returns a problem as text, and an empty string means success. A file
 * that fails is reported and remembered in the status while the loop goes on. Output sends results
 * to one descriptor and messages to the other.
 */
#include "image_tool/image_cli.h"

#include <new>
#include <string_view>

#include "formats/image_selection.h"
#include "keys/tool_options.h"
#include "library/sign_file.h"
#include "sha1/hex.h"
#include "signer/platform.h"
#include "signer/tool_error.h"

#ifndef BINSIGN_VERSION
// What --version prints when the build defines no version.
#define BINSIGN_VERSION "unknown"
#endif

namespace binsign {
namespace {

// Ends in a heading because --help prints formats::kImageOptionsHelp right after it, then
// kUsageEnd. Nothing in the code ties the options listed here to Parse, so a change there has to
// be repeated in this text.
constexpr std::string_view kUsage =
    "Usage: binsign-image [OPTION]... FILE...\n"
    "  or:  binsign-image [OPTION]... INPUT -o OUTPUT\n"
    "Sign firmware images in Intel HEX, S-record, ELF or raw binary files: each\n"
    "FILE in place in its own format, or INPUT's image into OUTPUT.\n"
    "\n"
    "The image is the data from its lowest to its highest address, gaps filled;\n"
    "it is signed to exactly the bytes binsign gives the same image as a .bin.\n"
    "\n"
    "  -o, --output=OUTPUT         write the signed image to OUTPUT, in the format\n"
    "                              its extension names (.hex .ihex .srec .s19 .s28\n"
    "                              .s37 .mot .bin)\n"
    "      --format=FORMAT         OUTPUT's format: ihex (or hex), srec or bin\n"
    "  -q, --quiet                 print nothing for files that were signed\n"
    "      --help                  display this help and exit\n"
    "      --version               output version information and exit\n"
    "\n"
    "Signing with a key as well (Ed25519, in a keyed block before the trailer):\n"
    "      --key=KEY               the Ed25519 private key file (PKCS#8, PEM or DER;\n"
    "                              an encrypted key's passphrase comes from\n"
    "                              BINSIGN_KEY_PASSPHRASE, or is asked on the\n"
    "                              terminal),\n"
    "                              or a token's key as a PKCS#11 URI\n"
    "                              (pkcs11:token=...;object=...; the PIN from the\n"
    "                              URI's pin-source= file or BINSIGN_PKCS11_PIN)\n"
    "      --signing-helper=PROGRAM  sign through PROGRAM, run as 'PROGRAM ed25519\n"
    "                              PUB' with the manifest on its standard input and\n"
    "                              the raw 64-byte signature on its standard output\n"
    "      --emit-to-sign=FILE     write the 128 manifest bytes that would be signed\n"
    "                              to FILE, and change nothing\n"
    "      --attach-signature=SIG  sign with the raw signature in SIG, made\n"
    "                              elsewhere of the manifest --emit-to-sign wrote\n"
    "      --public-key=PUB        the Ed25519 public key the helper's or SIG's\n"
    "                              signature is checked with before anything is\n"
    "                              written\n"
    "      --add-signature         keep the manifest and the signatures there, and\n"
    "                              add this one\n"
    "      --security-counter=N    the manifest's security counter (default 0)\n"
    "      --image-type=N          the manifest's image type, 0 to 31 (default 0)\n"
    "      --device-class=HEX      the manifest's device class, 32 hex digits\n"
    "      --image-version=X.Y.Z[+B]  the manifest's version (default 0.0.0+0)\n"
    "\n"
    "How a FILE becomes an image:\n";

// The statuses have to agree with what RunImageTool returns, and the line described with what
// SignedLine builds.
constexpr std::string_view kUsageEnd =
    "\n"
    "For each file signed prints 'PATH: signed FORMAT at BASE, LENGTH bytes,\n"
    "SHA-1 DIGEST'. A file that fails is named on standard error with the\n"
    "reason, left as it was, and the run goes on with the next.\n"
    "Exit status: 0 if every FILE was signed, 1 if any failed, 2 if the command\n"
    "line is wrong.\n";

// The descriptors are borrowed: nothing here closes them. Out tells whether the text was written,
// because the exit status depends on it; Err drops that result, as there is nowhere else to report
// it.
class Output {
 public:
  Output(int out_fd, int err_fd) : out_fd_(out_fd), err_fd_(err_fd) {}
  bool Out(std::string_view text) { return platform::WriteWhole(out_fd_, text); }
  void Err(std::string_view text) { platform::WriteWhole(err_fd_, text); }

 private:
  int out_fd_;
  int err_fd_;
};

// `request` serves as a template: RunImageTool copies it for each entry of `files` and fills in
// the input there.
struct Command {
  SignRequest request;
  keys::SigningOptions keys;
  std::vector<std::string> files;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

// GNU style: "--name=value" or "--name value"; "-o value" or "-ovalue".
std::string Parse(const std::vector<std::string>& arguments, Command& command) {
  // Set by "--": whatever follows is a file, even with a leading dash.
  bool options_done = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // An empty argument and a lone "-" count as file names; the test for empty has to come before
    // argument[0] is looked at.
    if (options_done || argument == "-" || argument.empty() || argument[0] != '-') {
      command.files.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_done = true;
      continue;
    }
    std::string name = argument;
    std::optional<std::string> value;
    if (argument.rfind("--", 0) == 0) {
      // Splits at the first '=', so the value may hold more of them: --key=pkcs11:token=T gives
      // the value pkcs11:token=T.
      const std::size_t equals = argument.find('=');
      if (equals != std::string::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
      }
    } else if (argument.size() > 2 && argument[1] == 'o') {
      name = "-o";
      value = argument.substr(2);
    }
    // Settled before the dispatch below, so that the branches reading `*value` for these names
    // always find one.
    const bool takes_value = name == "-o" || name == "--output" || name == "--format" ||
                             formats::IsImageOption(name) ||
                             (keys::IsSigningOption(name) && keys::SigningOptionTakesValue(name));
    if (takes_value && !value) {
      if (i + 1 == arguments.size()) return "option '" + name + "' requires an argument";
      // The next argument is taken whatever it looks like, so "-o --quiet" names an output file
      // "--quiet". Stepping `i` keeps it from being parsed again as an option.
      value = arguments[++i];
    } else if (!takes_value && value) {
      return "option '" + name + "' doesn't allow an argument";
    }
    if (name == "-o" || name == "--output") {
      command.request.output = *value;
    } else if (name == "--format") {
      command.request.output_format = formats::FormatFromName(*value);
      // ELF is a known format but not one that --format may ask for, so it gets the same answer as
      // an unknown name.
      if (!command.request.output_format ||
          *command.request.output_format == formats::Format::kElf) {
        return "invalid format '" + *value + "' for --format: ihex (or hex), srec or bin";
      }
    } else if (formats::IsImageOption(name)) {
      if (std::string problem = formats::SetImageOption(name, *value, command.request.image);
          !problem.empty()) {
        return problem;
      }
    } else if (keys::IsSigningOption(name)) {
      if (std::string problem = keys::SetSigningOption(name, value.value_or(""), command.keys);
          !problem.empty()) {
        return problem;
      }
    } else if (name == "-q" || name == "--quiet") {
      command.quiet = true;
    } else if (name == "--help") {
      command.help = true;
    } else if (name == "--version") {
      command.version = true;
    } else if (name.rfind("--", 0) == 0) {
      return "unrecognized option '" + name + "'";
    } else {
      return "invalid option -- '" + name.substr(1) + "'";
    }
  }
  // Neither needs a file, so the checks on operands and option pairs are skipped. A bad option
  // anywhere on the line has been refused by now.
  if (command.help || command.version) return {};
  if (command.files.empty()) return "missing file operand";
  if (command.request.output && command.files.size() > 1) {
    return "-o takes one INPUT, not " + std::to_string(command.files.size());
  }
  // There is only one path for the manifest, so a second file would have nowhere to put its own.
  if (keys::EmitsManifest(command.keys) && command.files.size() > 1) {
    return "--emit-to-sign takes one FILE, not " + std::to_string(command.files.size());
  }
  if (command.request.output_format && !command.request.output) {
    return "--format names the format of the -o OUTPUT; files signed in place keep theirs";
  }
  return {};
}

std::string FormatLabel(formats::Format format) { return std::string(formats::FormatName(format)); }

std::string SignedLine(const SignResult& result) {
  return result.path + ": signed " + FormatLabel(result.format) + " at " +
         formats::HexAddress(result.base) + ", " + std::to_string(result.signed_length) +
         " bytes, SHA-1 " + Hex(result.digest) + "\n";
}

}  // namespace

int RunImageTool(const std::vector<std::string>& arguments, int out_fd, int err_fd,
                 sha1::Backend backend) {
  Output output(out_fd, err_fd);
  Command command;
  if (const std::string problem = Parse(arguments, command); !problem.empty()) {
    output.Err("binsign-image: " + problem +
               "\nTry 'binsign-image --help' for more information.\n");
    return kImageUsage;
  }
  if (command.help) {
    // If the text cannot be written the status is kImageUsage, not success; --version does the
    // same.
    const bool written = output.Out(std::string(kUsage) + std::string(formats::kImageOptionsHelp) +
                                    std::string(kUsageEnd));
    return written ? kImageSigned : kImageUsage;
  }
  if (command.version) {
    return output.Out(std::string("binsign-image ") + BINSIGN_VERSION + "\n") ? kImageSigned
                                                                              : kImageUsage;
  }
  // Notices go to the error descriptor, which keeps the other one free for result lines.
  const LockWait wait{.notice = [&output](const std::string& line) {
    output.Err("binsign-image: " + line + "\n");
  }};
  if (command.keys.any()) {
    // The key is read once, before any file, and each signature checked
    // against it before anything is written.
    try {
      command.request.seal = keys::MakeSealStep(command.keys, [&output](const std::string& line) {
        output.Err("binsign-image: " + line + "\n");
      });
    } catch (const std::exception& error) {
      // No file has been signed yet, so a key problem ends the run here instead of failing each
      // file in turn.
      output.Err(std::string("binsign-image: ") + error.what() + "\n");
      return kImageFailed;
    }
  }
  // Only ever changed to kImageFailed below, so a later success cannot hide an earlier failure.
  int status = kImageSigned;
  for (const std::string& file : command.files) {
    // A fresh copy, seal step included, so nothing set for one file carries over to the next.
    SignRequest request = command.request;
    request.input = file;
    try {
      const SignResult result = SignFile(request, wait, backend);
      if (!command.quiet && !output.Out(SignedLine(result))) {
        // The file is signed; only its line is lost.
        output.Err("binsign-image: cannot write to standard output\n");
        status = kImageFailed;
      }
      continue;
    } catch (const SignFailure& failure) {
      output.Err("binsign-image: " + file + ": " + failure.what() + "\n");
    } catch (const ToolError& error) {
      output.Err("binsign-image: " + file + ": " + std::string(error.message()) + "\n");
    } catch (const std::bad_alloc&) {
      // Caught ahead of std::exception, its base class, whose handler would rethrow it and end the
      // whole run.
      output.Err("binsign-image: " + file + ": out of memory\n");
    } catch (const std::exception& stop) {
      // With --emit-to-sign the signing stops by an exception once the manifest is out, so that
      // one counts as success. Any other leaves this function and ends the run, with later files
      // not tried.
      if (!keys::IsManifestEmitted(stop)) throw;
      if (!command.quiet &&
          !output.Out(file + ": the manifest to sign is in " + *command.keys.emit_to_sign +
                      " (128 bytes); nothing was signed\n")) {
        status = kImageFailed;
      }
      continue;
    }
    // Reached only from the handlers that printed a failure; a signed file or an emitted manifest
    // has already moved on with `continue`.
    status = kImageFailed;
  }
  return status;
}

}  // namespace binsign
