// The binsign-image command line.
#pragma once

#include <string>
#include <vector>

#include "sha1/sha1.h"

namespace binsign {

inline constexpr int kImageSigned = 0;
inline constexpr int kImageFailed = 1;
inline constexpr int kImageUsage = 2;

// Runs binsign-image over its arguments (without the program name) and
// returns the exit status.
int RunImageTool(const std::vector<std::string>& arguments, int out_fd, int err_fd,
                 sha1::Backend backend = sha1::ActiveBackend());

}  // namespace binsign
