// An image held in memory whose operations fail on demand, for tests and
// fuzzing of the signing sequence.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "signer/image_file.h"
#include "signer/tool_error.h"

namespace binsign {

using Bytes = std::vector<std::uint8_t>;

struct Faults {
  int fail_write = -1;       // index of the write that fails
  bool short_write = false;  // that write stores half its bytes first
  int fail_sync = -1;        // index of the sync that fails
  int fail_read = -1;        // index of the read that raises
  int fail_truncate = -1;    // index of the truncate that fails
};

// An image held in memory whose operations fail as told.
class FaultyImage final : public ImageFile {
 public:
  FaultyImage(Bytes& bytes, Faults faults) : bytes_(bytes), faults_(faults) {}

  std::uint64_t Size() override { return bytes_.size(); }

  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (reads_++ == faults_.fail_read) throw IoError(EIO);
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - offset);
    std::memcpy(out.data(), bytes_.data() + offset, n);
    return n;
  }

  bool WriteAt(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    std::size_t n = data.size();
    const bool fails = writes_++ == faults_.fail_write;
    if (fails && !faults_.short_write) return false;
    if (fails) n /= 2;
    if (bytes_.size() < offset + n) bytes_.resize(offset + n, 0);
    std::memcpy(bytes_.data() + offset, data.data(), n);
    return !fails;
  }

  bool Truncate(std::uint64_t length) override {
    if (truncates_++ == faults_.fail_truncate) return false;
    bytes_.resize(length);
    return true;
  }

  bool Sync() override { return syncs_++ != faults_.fail_sync; }

  std::string LastFailure() const override { return "Input/output error"; }

 private:
  Bytes& bytes_;
  Faults faults_;
  int reads_ = 0;
  int writes_ = 0;
  int syncs_ = 0;
  int truncates_ = 0;
};

}  // namespace binsign
