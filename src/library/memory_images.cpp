#include "library/memory_images.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <system_error>
#include <thread>

#include "sha1/sha1_stream.h"
#include "signer/sign_image.h"
#include "verify/memory_image.h"

namespace binsign {
namespace {

// From this size, copying beside the hashing pays for starting a thread.
constexpr std::size_t kCopyAside = std::size_t{4} << 20;

}  // namespace

SignPlan PlanBuffer(std::span<const std::uint8_t> data) {
  SpanImage image(data);
  return PlanImage(image);
}

sha1::Digest SignBuffer(std::span<const std::uint8_t> data, const SignPlan& plan,
                        std::span<std::uint8_t> out, sha1::Backend backend) {
  const std::size_t length = plan.unsigned_length;
  const std::size_t content = plan.content_length;

  // The head as signed: a short image padded with zeros, the length field set.
  std::array<std::uint8_t, kMinimumContentLength> head{};
  const std::size_t kept = std::min<std::size_t>(length, kMinimumContentLength);
  std::copy_n(data.begin(), kept, head.begin());
  const auto field = TotalLengthBytes(plan);
  std::copy(field.begin(), field.end(), head.begin() + kTotalLengthOffset);

  // The rest of the image is the same in `data` and `out`: a large one is
  // copied by a second thread while this one hashes it from `data`.
  const auto copy_rest = [&] {
    if (length > kMinimumContentLength) {
      std::memcpy(out.data() + kMinimumContentLength, data.data() + kMinimumContentLength,
                  length - kMinimumContentLength);
    }
  };
  std::thread copier;
  if (length >= kCopyAside) {
    try {
      copier = std::thread(copy_rest);
    } catch (const std::system_error&) {
      // No thread to be had: copied below, in this one.
    }
  }
  sha1::Sha1Stream stream(backend);
  stream.Update(head);
  if (length > kMinimumContentLength)
    stream.Update(data.subspan(kMinimumContentLength, length - kMinimumContentLength));
  stream.Update(kTrailerMarker);
  const sha1::DigestState digest = stream.Finish();
  if (copier.joinable()) {
    copier.join();
  } else {
    copy_rest();
  }

  std::copy(head.begin(), head.end(), out.begin());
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
