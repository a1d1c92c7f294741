#pragma once

#include <cstddef>

namespace binsign::sha1 {

// Size of one read when a file is digested: large enough that system calls
// cost little next to hashing, small enough to stay in the L2 cache.
inline constexpr std::size_t kReadChunkSize = 256 * 1024;

}  // namespace binsign::sha1
