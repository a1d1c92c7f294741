#include "signer/image_digest.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <span>

#include "sha1/read_chunk.h"
#include "sha1/sha1_stream.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

// Feeds the file's bytes from `begin` to `end` to the stream, in fixed-size
// reads whatever the image's length.
void StreamFileBytes(ImageFile& image, std::uint64_t begin, std::uint64_t end,
                     sha1::Sha1Stream& stream) {
  if (begin >= end) return;
  const auto buffer_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(sha1::kReadChunkSize, end - begin));
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size);
  for (std::uint64_t offset = begin; offset < end;) {
    const std::span<std::uint8_t> chunk(
        buffer.get(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, end - offset)));
    // A file that shrinks under us would make the digest cover bytes that
    // are not there: an input error, not a shorter image.
    if (image.ReadAt(offset, chunk) != chunk.size()) throw IoError(EIO);
    stream.Update(chunk);
    offset += chunk.size();
  }
}

}  // namespace

// The pieces the format names, in order: the image's bytes before the
// length field (a short image's missing ones are zeros), the length field,
// the image's bytes after it, and the marker.
sha1::DigestState DigestSignedContent(ImageFile& image, const SignPlan& plan,
                                      sha1::Backend backend) {
  static constexpr std::array<std::uint8_t, kTotalLengthOffset> kZeros{};
  const std::uint64_t head = std::min(plan.unsigned_length, kTotalLengthOffset);
  sha1::Sha1Stream stream(backend);
  StreamFileBytes(image, 0, head, stream);
  stream.Update(std::span(kZeros).first(static_cast<std::size_t>(kTotalLengthOffset - head)));
  stream.Update(TotalLengthBytes(plan));
  StreamFileBytes(image, kMinimumContentLength, plan.unsigned_length, stream);
  stream.Update(kTrailerMarker);
  return stream.Finish();
}

sha1::DigestState DigestPrefix(ImageFile& image, std::uint64_t length, sha1::Backend backend) {
  sha1::Sha1Stream stream(backend);
  StreamFileBytes(image, 0, length, stream);
  return stream.Finish();
}

}  // namespace binsign
