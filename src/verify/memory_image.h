// An image read whole into memory: what standard input or a device gave.
// Read-only.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "signer/image_file.h"

namespace binsign {

class MemoryImage final : public ImageFile {
 public:
  explicit MemoryImage(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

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

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace binsign
