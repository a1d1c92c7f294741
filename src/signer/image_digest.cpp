#include "signer/image_digest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>

#include "sha1/read_chunk.h"
#include "sha1/sha1_stream.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

// Feeds `total` bytes to the stream: the file's bytes below `from_file`, zeros
// beyond, with `overlay` written over the bytes at `overlay_offset`.
void StreamImage(ImageFile& image, std::uint64_t from_file, std::uint64_t total,
                 std::span<const std::uint8_t> overlay, std::uint64_t overlay_offset,
                 sha1::Sha1Stream& stream) {
  const auto buffer_size =
      static_cast<std::size_t>(std::min<std::uint64_t>(sha1::kReadChunkSize, total));
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(buffer_size);
  for (std::uint64_t offset = 0; offset < total;) {
    const auto chunk =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, total - offset));
    const auto file_part = static_cast<std::size_t>(
        std::min<std::uint64_t>(chunk, from_file > offset ? from_file - offset : 0));
    // A file that shrinks under us would make the digest cover bytes that
    // are not there: an input error, not a shorter image.
    if (image.ReadAt(offset, {buffer.get(), file_part}) != file_part) throw IoError(EIO);
    std::memset(buffer.get() + file_part, 0, chunk - file_part);
    for (std::size_t i = 0; i < overlay.size(); ++i) {
      const std::uint64_t at = overlay_offset + i;
      if (at >= offset && at < offset + chunk) buffer[at - offset] = overlay[i];
    }
    stream.Update({buffer.get(), chunk});
    offset += chunk;
  }
}

}  // namespace

sha1::DigestState DigestSignedContent(ImageFile& image, const SignPlan& plan,
                                      sha1::Backend backend) {
  const auto length_field = TotalLengthBytes(plan);
  sha1::Sha1Stream stream(backend);
  StreamImage(image, plan.unsigned_length, plan.content_length, length_field, kTotalLengthOffset,
              stream);
  stream.Update(kTrailerMarker);
  return stream.Finish();
}

sha1::DigestState DigestPrefix(ImageFile& image, std::uint64_t length, sha1::Backend backend) {
  sha1::Sha1Stream stream(backend);
  StreamImage(image, length, length, {}, 0, stream);
  return stream.Finish();
}

}  // namespace binsign
