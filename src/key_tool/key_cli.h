// binsign-key: makes Ed25519 keys and shows what the device and the
// verifier need of them.
#pragma once

#include <string>
#include <vector>

namespace binsign {

inline constexpr int kKeyDone = 0;
inline constexpr int kKeyFailed = 1;
inline constexpr int kKeyUsage = 2;

int RunKeyTool(const std::vector<std::string>& arguments, int out_fd, int err_fd);

}  // namespace binsign
