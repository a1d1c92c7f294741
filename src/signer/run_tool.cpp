#include "signer/run_tool.h"

#include <new>
#include <system_error>

#include "signer/arguments.h"
#include "signer/console_lines.h"
#include "signer/image_open.h"
#include "signer/platform.h"
#include "signer/sign_image.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

// With no argument at all nothing is opened or named; with arguments but no
// match the empty path is tried and fails like any unopenable image.
std::unique_ptr<ImageFile> OpenImage(const std::vector<std::string>& arguments, Console& console,
                                     const ImageOpener& open, std::string& image_path) {
  if (arguments.size() == 1) return nullptr;
  image_path = SelectImagePath(arguments);
  std::unique_ptr<ImageFile> image = image_path.empty() ? nullptr : open(image_path);
  if (!image) console.PrintLine(OpenFailureLine(image_path));
  return image;
}

int RunMainFlow(const std::vector<std::string>& arguments, Console& console,
                const ImageOpener& open, sha1::Backend backend) {
  console.PrintLine(kBannerLine);
  std::string image_path;
  SignOutcome outcome = SignOutcome::kWriteFailed;
  if (auto image = OpenImage(arguments, console, open, image_path)) {
    outcome = SignImage(*image, image_path, console, backend);
  }
  if (outcome != SignOutcome::kSigned) console.PrintLine(kErrorLine);
  console.PrintLine(kBannerLine);
  return outcome == SignOutcome::kSigned ? kExitSigned : kExitNotSigned;
}

}  // namespace

// Which errors end a run how:
// - Handled, exit 1 with "Some error..." and the closing banner: no argument,
//   no match, an image that cannot be opened, one too large for the length
//   field, and a failed write or sync after which the image was put back
//   exactly as found.
// - Unhandled, exit 217 with the report on standard error: a failed read or
//   size query of the image (before anything is written), a failed write to
//   standard output, exhausted memory, a failed write whose repair failed
//   too (the image may then hold part of the signing), and any other
//   exception. Nothing escapes this function.
// - Ignored on purpose: a failing close of the image (every change is synced
//   before it), and a failing write of the report itself.
int RunTool(const std::vector<std::string>& arguments, Console& console, const ImageOpener& open,
            sha1::Backend backend) {
  try {
    return RunMainFlow(arguments, console, open, backend);
  } catch (const ToolError& error) {
    console.ReportUnhandled(error);
  } catch (const std::bad_alloc&) {
    console.ReportUnhandled(OutOfMemoryError());
  } catch (const std::system_error& error) {
    console.ReportUnhandled(IoError(error.code().value()));
  } catch (const std::exception& error) {
    console.ReportUnhandled(OtherError(error.what()));
  } catch (...) {
    console.ReportUnhandled(OtherError("unknown exception"));
  }
  return kExitUnhandledError;
}

int RunProcess(int argc, const char* const* argv, sha1::Backend backend) {
  platform::PrepareProcess();
  Console console(platform::kStandardOutput, platform::kStandardError);
  // What the wait for the image says goes to standard error, in the
  // console's line ends; standard output keeps its fixed lines.
  const LockWait wait{.notice = [](const std::string& line) {
    platform::WriteWhole(platform::kStandardError,
                         "binsign: " + platform::ConsolePath(line) + "\r\n");
  }};
  const ImageOpener open = [&wait](const std::string& path) { return OpenImageFile(path, wait); };
  return RunTool(platform::ProcessArguments(argc, argv), console, open, backend);
}

}  // namespace binsign
