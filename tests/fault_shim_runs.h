// Runs of binsign and binsign-verify with the fault library preloaded
// (tests/fault_shim.cpp), and the traces of image operations they leave.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace binsign::testing {

// The fault library for the image at `image`, with further settings.
std::vector<std::string> ShimEnv(const std::filesystem::path& image,
                                 std::vector<std::string> settings = {});

std::vector<std::string> FaultEnv(const std::filesystem::path& image, const std::string& at,
                                  const std::string& kind);
std::vector<std::string> FaultEnv(const std::filesystem::path& image, std::size_t at,
                                  const std::string& kind);

std::vector<std::string> ReadTrace(const std::filesystem::path& trace_path);

// The image operations of one run of binsign (or, with `verifier`,
// binsign-verify) on `path`, in order, with the faults `settings` asks for.
std::vector<std::string> TraceRun(const std::filesystem::path& path,
                                  std::vector<std::string> settings = {}, bool verifier = false);

// The image operations of one clean signing, in order.
std::vector<std::string> TraceOperations(const Bytes& image);

// The index of the last operation called `name`, or npos.
std::size_t LastIndexOf(const std::vector<std::string>& operations, const std::string& name);

}  // namespace binsign::testing
