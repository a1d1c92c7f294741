/*
 * Cuts input of arbitrary piece sizes into blocks for the chosen backend. Update collects an
 * incomplete block in pending_ and passes whole ones straight from the caller's memory. Between
 * calls pending_size_ stays below kBlockSize, which leaves Finish room for the first padding byte.
 */
#include "sha1/sha1_stream.h"

#include <algorithm>
#include <cstring>

namespace binsign::sha1 {

// The backend must be available: BlocksFor returns null for one not built and does not ask the
// CPU.
Sha1Stream::Sha1Stream(Backend backend) : blocks_(BlocksFor(backend)) { Sha1Init(state_); }

void Sha1Stream::Update(std::span<const std::uint8_t> data) {
  if (data.empty()) return;
  length_ += data.size();
  if (pending_size_ > 0) {
    const std::size_t take = std::min(kBlockSize - pending_size_, data.size());
    std::memcpy(pending_.data() + pending_size_, data.data(), take);
    pending_size_ += take;
    data = data.subspan(take);
    // The input is used up; going on would reset pending_size_ and lose the collected bytes.
    if (pending_size_ < kBlockSize) return;
    blocks_(state_, pending_.data(), 1);
    pending_size_ = 0;
  }
  const std::size_t whole = data.size() / kBlockSize;
  if (whole > 0) blocks_(state_, data.data(), whole);
  data = data.subspan(whole * kBlockSize);
  std::memcpy(pending_.data(), data.data(), data.size());
  pending_size_ = data.size();
}

DigestState Sha1Stream::Finish() {
  // FIPS 180-4, 5.1.1: a 1 bit, zeros up to 56 mod 64, then the message
  // length in bits as a big-endian 64-bit number.
  const std::uint64_t bits = length_ * 8;
  std::array<std::uint8_t, 2 * kBlockSize> tail{};
  std::memcpy(tail.data(), pending_.data(), pending_size_);
  tail[pending_size_] = 0x80;
  // The 0x80 byte and the length take 9 bytes: 55 pending bytes still fit one block (55 + 9 = 64),
  // 56 need two.
  const std::size_t tail_size = pending_size_ < 56 ? kBlockSize : 2 * kBlockSize;
  for (std::size_t i = 0; i < 8; ++i) {
    tail[tail_size - 1 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
  }
  blocks_(state_, tail.data(), tail_size / kBlockSize);
  pending_size_ = 0;
  return state_;
}

DigestState Sha1Of(std::span<const std::uint8_t> data, Backend backend) {
  Sha1Stream stream(backend);
  stream.Update(data);
  return stream.Finish();
}

}  // namespace binsign::sha1
