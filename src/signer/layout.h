// The signed image format.
//
//   offset 0        image bytes 0..31                 unchanged
//   offset 32       total length field, 4 bytes       signed length T, little-endian
//   offset 36       image bytes 36..L-1               unchanged
//   offset L        trailer marker 00 44 4E 45        -+
//   offset L+4      SHA-1 of bytes 0..L+3, 20 bytes    | 36-byte trailer
//   offset L+24     twelve zero bytes                 -+
//
// An image shorter than 36 bytes is first padded with zeros to 36 bytes, so
// the trailer starts at max(L, 36) and T = max(L, 36) + 36.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "binsign/format.h"
#include "sha1/sha1.h"

namespace binsign {

// The numbers come from the C header that the device-side check shares.
inline constexpr std::uint64_t kTotalLengthOffset = BINSIGN_LENGTH_FIELD_OFFSET;
inline constexpr std::uint64_t kTotalLengthSize = BINSIGN_LENGTH_FIELD_SIZE;
inline constexpr std::uint64_t kMinimumContentLength = kTotalLengthOffset + kTotalLengthSize;
inline constexpr std::uint64_t kTrailerSize = BINSIGN_TRAILER_SIZE;
inline constexpr std::uint64_t kMarkerSize = BINSIGN_MARKER_SIZE;
inline constexpr std::uint64_t kFillSize = BINSIGN_FILL_SIZE;
inline constexpr std::array<std::uint8_t, kMarkerSize> kTrailerMarker = {
    BINSIGN_MARKER_0, BINSIGN_MARKER_1, BINSIGN_MARKER_2, BINSIGN_MARKER_3};
// The shortest signed image: a short image is padded to 36 bytes first.
inline constexpr std::uint64_t kSmallestSignedLength = BINSIGN_SMALLEST_SIGNED_LENGTH;
static_assert(kSmallestSignedLength == kMinimumContentLength + kTrailerSize);
static_assert(kTrailerSize == kMarkerSize + sha1::kDigestSize + kFillSize);
// The largest signed length the 32-bit length field can hold.
inline constexpr std::uint64_t kMaximumSignedLength = 0xFFFFFFFFULL;

using TrailerBuffer = std::array<std::uint8_t, kTrailerSize>;

// Where everything goes when an image of `found_length` bytes is signed.
struct SignPlan {
  std::uint64_t found_length = 0;     // N: as the file was found
  bool had_trailer = false;           // the marker stood 36 bytes before the end
  std::uint64_t unsigned_length = 0;  // L: N less the earlier trailer
  std::uint64_t content_length = 0;   // max(L, 36): where the trailer starts
  std::uint64_t signed_length = 0;    // T: the file's length once signed

  bool FitsLengthField() const { return signed_length <= kMaximumSignedLength; }
};

// Where recognition reads the four marker bytes, when the image is long
// enough to carry a trailer at all.
bool HasTrailerPosition(std::uint64_t found_length);
std::uint64_t TrailerPosition(std::uint64_t found_length);
bool IsTrailerMarker(std::span<const std::uint8_t, kMarkerSize> bytes);

SignPlan PlanSigning(std::uint64_t found_length, bool had_trailer);

// The length field as stored: T, least significant byte first.
std::array<std::uint8_t, kTotalLengthSize> TotalLengthBytes(const SignPlan& plan);

// The value a stored length field holds.
std::uint32_t TotalLengthValue(std::span<const std::uint8_t, kTotalLengthSize> field);

// The 36 trailer bytes: marker, digest words most significant byte first, zero fill.
TrailerBuffer TrailerBytes(const sha1::DigestState& digest);

// One contiguous run of bytes at an offset of the image; never longer than
// the 72 bytes of a short image's single write.
struct Patch {
  std::uint64_t offset = 0;
  std::size_t size = 0;
  std::array<std::uint8_t, kSmallestSignedLength> data{};

  std::span<const std::uint8_t> bytes() const { return {data.data(), size}; }
  std::span<std::uint8_t> bytes() { return {data.data(), size}; }
};

// At most two runs: the length field and the trailer, or one run for a
// short image.
class Patches {
 public:
  void Add(const Patch& patch) { items_[count_++] = patch; }
  std::size_t size() const { return count_; }
  const Patch& operator[](std::size_t i) const { return items_[i]; }
  const Patch& front() const { return items_[0]; }
  const Patch* begin() const { return items_.data(); }
  const Patch* end() const { return items_.data() + count_; }

 private:
  std::array<Patch, 2> items_{};
  std::size_t count_ = 0;
};

// What signing writes, in order. Bytes of the image that the format keeps are
// never rewritten; bytes between L and 32 of a short image become zeros.
Patches PlanWrites(const SignPlan& plan, const sha1::DigestState& digest);

}  // namespace binsign
