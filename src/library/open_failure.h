// Why a file could not be opened, told from its state once the open has
// failed: the platform's open reports only that it failed.
#pragma once

#include <string>

namespace binsign {

struct OpenFailure {
  std::string reason;  // "no such file", "not a regular file", ...
  int error_number;    // the matching errno value
};

// For a file to sign in place (`for_writing`) or to read.
OpenFailure WhyNotOpened(const std::string& path, bool for_writing);

}  // namespace binsign
