// Images held in memory: bytes a caller owns, or what standard input or a
// device gave. Read-only.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "signer/image_file.h"

namespace binsign {

// Bytes that stay the caller's, seen as an image.
class SpanImage : public ImageFile {
 public:
  explicit SpanImage(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint64_t Size() override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }
  bool WriteAt(std::uint64_t, std::span<const std::uint8_t>) override { return false; }
  bool Truncate(std::uint64_t) override { return false; }
  bool Sync() override { return false; }
  std::string LastFailure() const override { return "read-only"; }
  std::span<const std::uint8_t> HeldInMemory() const override { return bytes_; }

 private:
  std::span<const std::uint8_t> bytes_;
};

struct OwnedBytes {
  std::vector<std::uint8_t> bytes;
};

// Bytes read whole, held by the image itself (the holder is built first).
class MemoryImage final : private OwnedBytes, public SpanImage {
 public:
  explicit MemoryImage(std::vector<std::uint8_t> bytes)
      : OwnedBytes{std::move(bytes)}, SpanImage(OwnedBytes::bytes) {}
};

}  // namespace binsign
