// Signs arbitrary images held in memory, then checks the layout a reader
// relies on and that signing again changes nothing.
#include <fcntl.h>

#include <cstdint>
#include <cstdlib>
#include <span>

#include "faulty_image.h"
#include "sha1/sha1_stream.h"
#include "signer/console.h"
#include "signer/layout.h"
#include "signer/sign_image.h"

namespace {

// Gives the length of the content before any earlier trailer, recognised by its marker alone. For
// 108 bytes with the marker at 72 the result is 72; without it, 108. Testing n first keeps n - 36
// from wrapping around.
std::uint64_t UnsignedLength(const binsign::Bytes& image) {
  const std::size_t n = image.size();
  const bool has_trailer = n >= 36 && image[n - 36] == 0x00 && image[n - 35] == 0x44 &&
                           image[n - 34] == 0x4E && image[n - 33] == 0x45;
  return has_trailer ? n - 36 : n;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static because the fuzzer calls this function many times in one process, and opening per call
  // would run out of descriptors.
  static const int null_fd = ::open("/dev/null", O_WRONLY);
  binsign::Console console(null_fd, null_fd);
  binsign::Bytes image(data, data + size);
  const std::uint64_t unsigned_length = UnsignedLength(image);
  // Content shorter than 36 bytes grows to hold the length field at 32 to 35: 10 bytes of input
  // give 36 + 36 = 72.
  const std::uint64_t signed_length = std::max<std::uint64_t>(unsigned_length, 36) + 36;

  binsign::FaultyImage file(image, {});
  Check(binsign::SignImage(file, "fw.bin", console) == binsign::SignOutcome::kSigned);

  Check(image.size() == signed_length);
  const std::uint32_t field = image[32] | (image[33] << 8) | (image[34] << 16) |
                              (static_cast<std::uint32_t>(image[35]) << 24);
  Check(field == signed_length);
  const std::size_t trailer = image.size() - 36;
  Check(std::equal(binsign::kTrailerMarker.begin(), binsign::kTrailerMarker.end(),
                   image.begin() + static_cast<std::ptrdiff_t>(trailer)));
  // The digest covers all that precedes it, the length field and the 4 marker bytes included, so
  // the field must be final before hashing.
  const auto digest = binsign::sha1::DigestBytes(binsign::sha1::Sha1Of(
      std::span<const std::uint8_t>(image.data(), trailer + 4), binsign::sha1::Backend::kPortable));
  Check(std::equal(digest.begin(), digest.end(),
                   image.begin() + static_cast<std::ptrdiff_t>(trailer + 4)));
  Check(std::all_of(image.end() - 12, image.end(), [](std::uint8_t b) { return b == 0; }));
  // Content bytes are kept, except the length field; a short image is padded
  // with zeros up to the field.
  for (std::size_t i = 0; i < trailer; ++i) {
    if (i >= 32 && i < 36) continue;
    // With 10 bytes of content, bytes 0 to 9 must match the input and 10 to 31 must be zero, even
    // where an earlier trailer stood.
    Check(image[i] == (i < unsigned_length ? data[i] : 0));
  }

  // Signing works on `image` itself, so the first result is copied for comparison. This second
  // pass starts from an image that already has a trailer, which must be replaced, not followed by
  // another.
  const binsign::Bytes first = image;
  binsign::FaultyImage again(image, {});
  Check(binsign::SignImage(again, "fw.bin", console) == binsign::SignOutcome::kSigned);
  Check(image == first);
  return 0;
}
