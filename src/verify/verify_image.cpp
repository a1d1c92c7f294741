#include "verify/verify_image.h"

#include <algorithm>
#include <cerrno>

#include "signer/image_digest.h"
#include "signer/layout.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

constexpr std::uint64_t kSmallestSignedImage = kMinimumContentLength + kTrailerSize;

std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace

Verdict VerifyImage(ImageFile& image, sha1::Backend backend) {
  const std::uint64_t length = image.Size();
  if (length < kSmallestSignedImage) return {false, "shorter than 72 bytes"};

  TrailerBuffer trailer{};
  std::array<std::uint8_t, kTotalLengthSize> field{};
  const std::uint64_t trailer_at = length - kTrailerSize;
  if (image.ReadAt(trailer_at, trailer) != trailer.size() ||
      image.ReadAt(kTotalLengthOffset, field) != field.size()) {
    throw IoError(EIO);
  }
  if (!IsTrailerMarker(std::span<const std::uint8_t, kMarkerSize>(trailer.data(), kMarkerSize))) {
    return {false, "no trailer marker 36 bytes before the end"};
  }
  if (!std::all_of(trailer.end() - kFillSize, trailer.end(), [](auto b) { return b == 0; })) {
    return {false, "zero fill not zero"};
  }
  const std::uint32_t stored_length = TotalLengthValue(field);
  if (stored_length != length) {
    return {false, "length field " + std::to_string(stored_length) + " differs from file length " +
                       std::to_string(length)};
  }
  const auto stored =
      std::span<const std::uint8_t>(trailer).subspan(kMarkerSize, sha1::kDigestSize);
  const sha1::Digest computed =
      sha1::DigestBytes(DigestPrefix(image, trailer_at + kMarkerSize, backend));
  if (!std::equal(stored.begin(), stored.end(), computed.begin())) {
    return {false, "digest mismatch: stored " + Hex(stored) + ", computed " + Hex(computed)};
  }
  return {true, ""};
}

}  // namespace binsign
