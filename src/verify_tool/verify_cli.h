// The binsign-verify command line.
#pragma once

#include <string>
#include <vector>

namespace binsign {

inline constexpr int kVerifyOk = 0;
inline constexpr int kVerifyFailed = 1;
inline constexpr int kVerifyTrouble = 2;

// Runs binsign-verify over its arguments (without the program name) and
// returns the exit status.
int RunVerify(const std::vector<std::string>& arguments, int out_fd, int err_fd);

}  // namespace binsign
