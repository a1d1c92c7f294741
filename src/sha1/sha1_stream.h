// Streaming SHA-1: feed bytes in any pieces, then finish with the standard's
// padding. This is the only place where padding and the length block exist.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "sha1/sha1.h"

namespace binsign::sha1 {

class Sha1Stream {
 public:
  explicit Sha1Stream(Backend backend = ActiveBackend());

  void Update(std::span<const std::uint8_t> data);
  // Appends the padding and the 64-bit bit length and returns the digest.
  // The stream is spent afterwards.
  DigestState Finish();

 private:
  BlocksFunction blocks_;
  DigestState state_;
  std::array<std::uint8_t, kBlockSize> pending_{};
  std::size_t pending_size_ = 0;
  std::uint64_t length_ = 0;
};

// The digest of a byte string held in memory.
DigestState Sha1Of(std::span<const std::uint8_t> data, Backend backend = ActiveBackend());

}  // namespace binsign::sha1
