#include "library/check_file.h"

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "library/open_failure.h"
#include "signer/image_open.h"
#include "signer/platform.h"
#include "signer/tool_error.h"
#include "verify/memory_image.h"
#include "verify/verify_file.h"

namespace binsign {
namespace {

bool IsDevice(const std::string& path) {
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::status(path, error).type();
  return type == std::filesystem::file_type::block || type == std::filesystem::file_type::character;
}

// Pipes and devices are read whole and take no lock.
std::unique_ptr<ImageFile> OpenForChecking(const std::string& file, bool slot, std::string& problem,
                                           const LockWait& wait) {
  std::vector<std::uint8_t> bytes;
  if (file == "-") {
    problem = platform::ReadStandardInput(bytes);
  } else if (slot && IsDevice(file)) {
    problem = platform::ReadDevice(file, bytes);
  } else {
    return OpenImageForReading(file, problem, wait);
  }
  if (!problem.empty()) return nullptr;
  return std::make_unique<MemoryImage>(std::move(bytes));
}

ImageReport Trouble(std::string reason, int error_number) {
  ImageReport report;
  report.reason = std::move(reason);
  report.error_number = error_number;
  return report;
}

}  // namespace

ImageReport CheckFile(const std::string& path, const formats::ImageOptions& options, bool slot,
                      bool all_fields, const LockWait& wait, sha1::Backend backend,
                      const KeyedInspector& inspect) {
  std::string problem;
  auto opened = OpenForChecking(path, slot, problem, wait);
  if (!opened) {
    return Trouble(problem, path == "-" ? EIO : WhyNotOpened(path, false).error_number);
  }
  try {
    return VerifyFile(*opened, path, options, slot, all_fields, backend, inspect);
  } catch (const ToolError& error) {
    return Trouble(std::string(error.message()),
                   error.error_number() != 0 ? error.error_number() : EIO);
  }
}

}  // namespace binsign
