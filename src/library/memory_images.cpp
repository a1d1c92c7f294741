#include "library/memory_images.h"

#include <algorithm>
#include <cstring>

#include "sha1/sha1_stream.h"
#include "signer/sign_image.h"
#include "verify/memory_image.h"

namespace binsign {
namespace {

// Small enough to stay in the first-level cache between copy and hash.
constexpr std::size_t kCopyChunk = 16 * 1024;

}  // namespace

SignPlan PlanBuffer(std::span<const std::uint8_t> data) {
  SpanImage image(data);
  return PlanImage(image);
}

sha1::Digest SignBuffer(std::span<const std::uint8_t> data, const SignPlan& plan,
                        std::span<std::uint8_t> out, sha1::Backend backend) {
  const std::size_t length = plan.unsigned_length;
  const std::size_t content = plan.content_length;
  sha1::Sha1Stream stream(backend);

  // The head: a short image padded with zeros, the length field set.
  const std::size_t head = std::min<std::size_t>(length, kMinimumContentLength);
  std::memcpy(out.data(), data.data(), head);
  std::fill(out.begin() + static_cast<std::ptrdiff_t>(head),
            out.begin() + static_cast<std::ptrdiff_t>(kMinimumContentLength), std::uint8_t{0});
  const auto field = TotalLengthBytes(plan);
  std::copy(field.begin(), field.end(), out.begin() + kTotalLengthOffset);
  stream.Update(out.first(kMinimumContentLength));

  for (std::size_t at = kMinimumContentLength; at < length; at += kCopyChunk) {
    const std::size_t n = std::min(kCopyChunk, length - at);
    std::memcpy(out.data() + at, data.data() + at, n);
    stream.Update(out.subspan(at, n));
  }

  std::copy(kTrailerMarker.begin(), kTrailerMarker.end(), out.begin() + content);
  stream.Update(out.subspan(content, kMarkerSize));
  const sha1::DigestState digest = stream.Finish();
  const TrailerBuffer trailer = TrailerBytes(digest);
  std::copy(trailer.begin(), trailer.end(), out.begin() + content);
  return sha1::DigestBytes(digest);
}

ImageReport VerifyBuffer(std::span<const std::uint8_t> data, bool slot, bool all_fields,
                         sha1::Backend backend) {
  SpanImage image(data);
  return slot ? VerifySlot(image, all_fields, backend) : VerifyImage(image, all_fields, backend);
}

}  // namespace binsign
