/*
 * Decides whether an image is intact by reading its trailer and length field, then testing them
 * from the cheapest check to the digest. A slot is first narrowed to the length its own field
 * states and then takes the same path. The optional keyed check wraps this: its first step runs
 * before hashing so that it can share the digest pass, and its second only after everything else
 * has passed.
 */
#include "verify/verify_image.h"

#include <algorithm>
#include <cerrno>
#include <span>

#include "sha1/hex.h"
#include "sha1/sha1_stream.h"
#include "signer/image_digest.h"
#include "signer/layout.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

// 36 bytes of content, enough to hold the length field at bytes 32 to 35, plus 36 of trailer.
constexpr std::uint64_t kSmallestSignedImage = kMinimumContentLength + kTrailerSize;

// The first `length` bytes of a file, read-only.
class Prefix final : public ImageFile {
 public:
  // Keeps a reference, so the file must outlive it. The length isn't checked against the file; the
  // caller must pass one that fits.
  Prefix(ImageFile& file, std::uint64_t length) : file_(file), length_(length) {}
  std::uint64_t Size() override { return length_; }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset >= length_) return 0;
    // Cuts a read at the prefix's end: with length 100, asking for 40 bytes at offset 80 gives 20.
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), length_ - offset));
    return file_.ReadAt(offset, out.first(size));
  }
  bool WriteAt(std::uint64_t, std::span<const std::uint8_t>) override { return false; }
  bool Truncate(std::uint64_t) override { return false; }
  bool Sync() override { return false; }
  std::string LastFailure() const override { return "read-only"; }

 private:
  ImageFile& file_;
  std::uint64_t length_;
};

}  // namespace

ImageReport VerifyImage(ImageFile& image, bool all_fields, sha1::Backend backend,
                        const KeyedInspector& inspect) {
  ImageReport report;
  const std::uint64_t length = image.Size();
  report.file_length = length;

  TrailerBuffer trailer{};
  bool has_marker = false;
  // Keeps the subtraction below from wrapping, and 36 bytes also suffice for the length field.
  if (length >= kTrailerSize) {
    std::array<std::uint8_t, kTotalLengthSize> field{};
    if (image.ReadAt(length - kTrailerSize, trailer) != trailer.size() ||
        image.ReadAt(kTotalLengthOffset, field) != field.size()) {
      throw IoError(EIO);
    }
    report.length_field = TotalLengthValue(field);
    has_marker =
        IsTrailerMarker(std::span<const std::uint8_t, kMarkerSize>(trailer.data(), kMarkerSize));
  }
  std::unique_ptr<KeyedCheck> keyed;
  std::optional<KeyedCheck::Lane> lane;
  if (has_marker && inspect) {
    keyed = inspect();
    lane = keyed->Before(image);
  }
  // Hashes the content and the marker, stopping where the stored digest begins. Call it only once
  // a marker was found, since a shorter file would make `end` wrap.
  const auto digest_of_content = [&] {
    const std::uint64_t end = length - kTrailerSize + kMarkerSize;
    if (!lane) return sha1::DigestBytes(DigestPrefix(image, end, backend));
    sha1::Sha1Stream stream(backend);
    DigestWithLane(image, end, std::nullopt, stream, *lane->lane, lane->length);
    return sha1::DigestBytes(stream.Finish());
  };
  // Filled in before the checks, so that a report that fails one of them still shows these fields.
  if (has_marker) {
    report.unsigned_length = length - kTrailerSize;
    sha1::Digest stored{};
    std::copy_n(trailer.begin() + kMarkerSize, stored.size(), stored.begin());
    report.stored_digest = stored;
    if (all_fields) report.computed_digest = digest_of_content();
  }

  // The marker alone picks the state: a 50-byte file is kCorrupt with a marker and kUnsigned
  // without, though the reason is the same.
  const auto fail = [&](std::string reason) {
    report.state = has_marker ? ImageState::kCorrupt : ImageState::kUnsigned;
    report.reason = std::move(reason);
    return report;
  };
  if (length < kSmallestSignedImage) return fail("shorter than 72 bytes");
  if (!has_marker) return fail("no trailer marker 36 bytes before the end");
  if (!std::all_of(trailer.end() - kFillSize, trailer.end(), [](auto b) { return b == 0; })) {
    return fail("zero fill not zero");
  }
  // The field is set here, because an image of 72 bytes or more had it read above.
  if (*report.length_field != length) {
    return fail("length field " + std::to_string(*report.length_field) +
                " differs from file length " + std::to_string(length));
  }
  // Skipped when `all_fields` already had it computed, so the image is hashed, and a lane fed, at
  // most once.
  if (!report.computed_digest) report.computed_digest = digest_of_content();
  if (*report.computed_digest != *report.stored_digest) {
    return fail("digest mismatch: stored " + Hex(*report.stored_digest) + ", computed " +
                Hex(*report.computed_digest));
  }
  report.state = ImageState::kOk;
  // Runs after kOk is set, because this step may still turn the report into a failure.
  if (keyed) keyed->After(report);
  return report;
}

ImageReport VerifySlot(ImageFile& slot, bool all_fields, sha1::Backend backend,
                       const KeyedInspector& inspect) {
  const std::uint64_t slot_size = slot.Size();
  ImageReport report;
  if (slot_size >= kTotalLengthOffset + kTotalLengthSize) {
    std::array<std::uint8_t, kTotalLengthSize> field{};
    if (slot.ReadAt(kTotalLengthOffset, field) != field.size()) throw IoError(EIO);
    const std::uint32_t length = TotalLengthValue(field);
    // A field of four 0xFF bytes gives 4294967295 and is refused for any smaller slot.
    if (length >= kSmallestSignedImage && length <= slot_size) {
      Prefix image(slot, length);
      // The prefix's size is the field's own value, so here it is the marker 36 bytes before L
      // that shows whether L is right.
      report = VerifyImage(image, all_fields, backend, inspect);
    } else {
      report.length_field = length;
      report.state = ImageState::kUnsigned;
      report.reason = "length field " + std::to_string(length) + " out of range for a slot of " +
                      std::to_string(slot_size) + " bytes";
    }
  } else {
    report.state = ImageState::kUnsigned;
    report.reason = "slot shorter than 36 bytes";
  }
  // Replaces the L that VerifyImage stored as the file's length; unsigned_length still counts from
  // L.
  report.file_length = slot_size;
  report.slot_size = slot_size;
  return report;
}

}  // namespace binsign
