// The table of images that binsign-verify must judge, shared by its own
// tests and by the device-side check's, which must never disagree with it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "test_support.h"

namespace binsign::testing {

struct VerifyCase {
  const char* name;
  Bytes image;
  int exit_status;
  // What follows "PATH: " on standard output, up to the end of the line or
  // (for a digest mismatch, whose digests depend on the image) a prefix of it.
  std::string verdict;
  // The state --json gives.
  std::string state;
};

void PrintTo(const VerifyCase& c, std::ostream* os);

// `image` with byte `offset` set to `value`.
Bytes Changed(Bytes image, std::size_t offset, std::uint8_t value);

// A signed 100-byte image, 136 bytes: trailer at 100, digest 104..123.
const Bytes& ValidImage();

const std::vector<VerifyCase>& VerifyCases();

}  // namespace binsign::testing
