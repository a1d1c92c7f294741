#include "fault_shim_runs.h"

#include <algorithm>
#include <fstream>

namespace binsign::testing {

namespace fs = std::filesystem;

std::vector<std::string> ShimEnv(const fs::path& image, std::vector<std::string> settings) {
  settings.insert(settings.end(),
                  {"LD_PRELOAD=" BINSIGN_FAULT_SHIM, "BINSIGN_FAULT_PATH=" + image.string(),
                   // The sanitizer runtime must otherwise be first in the library list.
                   "ASAN_OPTIONS=verify_asan_link_order=0"});
  return settings;
}

std::vector<std::string> FaultEnv(const fs::path& image, const std::string& at,
                                  const std::string& kind) {
  return ShimEnv(image, {"BINSIGN_FAULT_AT=" + at, "BINSIGN_FAULT_KIND=" + kind});
}

std::vector<std::string> FaultEnv(const fs::path& image, std::size_t at, const std::string& kind) {
  return FaultEnv(image, std::to_string(at), kind);
}

std::vector<std::string> ReadTrace(const fs::path& trace_path) {
  std::vector<std::string> operations;
  std::ifstream trace(trace_path);
  for (std::string line; std::getline(trace, line);) operations.push_back(line);
  return operations;
}

std::vector<std::string> TraceRun(const fs::path& path, std::vector<std::string> settings,
                                  bool verifier) {
  const fs::path trace = path.parent_path() / "trace";
  fs::remove(trace);
  settings.push_back("BINSIGN_FAULT_TRACE=" + trace.string());
  const RunOptions options{.env = ShimEnv(path, settings)};
  if (verifier) {
    RunVerifier({path.string()}, options);
  } else {
    RunBinsign({path.string()}, options);
  }
  return ReadTrace(trace);
}

std::vector<std::string> TraceOperations(const Bytes& image) {
  ScratchDir dir;
  WriteFileBytes(dir / "fw.bin", image);
  return TraceRun(dir / "fw.bin");
}

std::size_t LastIndexOf(const std::vector<std::string>& operations, const std::string& name) {
  const auto found = std::find(operations.rbegin(), operations.rend(), name);
  return found == operations.rend() ? std::string::npos
                                    : static_cast<std::size_t>(operations.rend() - found - 1);
}

}  // namespace binsign::testing
