#include "signer/image_digest.h"

#include <algorithm>
#include <array>
#include <span>

#include "sha1/sha1_stream.h"
#include "signer/read_ahead.h"

namespace binsign {
namespace {

void StreamFileBytes(ImageFile& image, std::uint64_t begin, std::uint64_t end,
                     sha1::Sha1Stream& stream, std::uint64_t threshold) {
  ReadImageRange(
      image, begin, end, [&](std::span<const std::uint8_t> chunk) { stream.Update(chunk); },
      threshold);
}

}  // namespace

// The pieces the format names, in order: the image's bytes before the
// length field (a short image's missing ones are zeros), the length field,
// the image's bytes after it, and the marker.
sha1::DigestState DigestSignedContent(ImageFile& image, const SignPlan& plan, sha1::Backend backend,
                                      std::uint64_t threshold) {
  static constexpr std::array<std::uint8_t, kTotalLengthOffset> kZeros{};
  const std::uint64_t head = std::min(plan.unsigned_length, kTotalLengthOffset);
  sha1::Sha1Stream stream(backend);
  StreamFileBytes(image, 0, head, stream, threshold);
  stream.Update(std::span(kZeros).first(static_cast<std::size_t>(kTotalLengthOffset - head)));
  stream.Update(TotalLengthBytes(plan));
  StreamFileBytes(image, kMinimumContentLength, plan.unsigned_length, stream, threshold);
  stream.Update(kTrailerMarker);
  return stream.Finish();
}

sha1::DigestState DigestPrefix(ImageFile& image, std::uint64_t length, sha1::Backend backend,
                               std::uint64_t threshold) {
  sha1::Sha1Stream stream(backend);
  StreamFileBytes(image, 0, length, stream, threshold);
  return stream.Finish();
}

}  // namespace binsign
