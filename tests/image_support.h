// What the binsign-image suites share: running the tool, host tools run as
// the judges (objcopy, srec_cat), and files made and read back with them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace binsign::testing {

RunResult RunImageTool(const std::vector<std::string>& arguments, const RunOptions& options = {});

// Runs a host tool's command line (never under the emulator that runs the
// programs under test), with files it writes held to 128 MiB; fails the
// test on a non-zero status.
void Shell(const std::string& command);

std::string Quote(const std::filesystem::path& path);
// "0x" and upper-case hex digits, as the tools' options take addresses.
std::string Hex(std::uint64_t value);

std::string ReadText(const std::filesystem::path& path);
void WriteText(const std::filesystem::path& path, const std::string& text);

// What binsign makes of the image as a .bin.
Bytes SignedByBinsign(const ScratchDir& dir, const Bytes& image);

// `image` at `base` as a HEX or S-record file ("ihex" or "srec"), written
// by objcopy.
void MakeTextFile(const ScratchDir& dir, const Bytes& image, std::uint64_t base,
                  const std::string& format, const std::filesystem::path& out);

// The flat image a text file holds from `base`, as objcopy reads it (gaps
// 0xFF) and as srec_cat reads it; both must agree.
Bytes ReadBackFlat(const ScratchDir& dir, const std::filesystem::path& file,
                   const std::string& format, std::uint64_t base);

}  // namespace binsign::testing
