#include "library/appended_block.h"

#include <cerrno>
#include <vector>

#include "signer/digest_lane.h"
#include "signer/layout.h"
#include "signer/platform.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

// What the writes overwrite: the length field, and whatever followed image'.
struct Saved {
  std::uint64_t found_length = 0;
  LengthField field{};
  std::vector<std::uint8_t> tail;
};

Saved Save(ImageFile& image, std::uint64_t image_length) {
  Saved saved;
  saved.found_length = image.Size();
  saved.tail.resize(static_cast<std::size_t>(saved.found_length - image_length));
  if (image.ReadAt(kTotalLengthOffset, saved.field) != saved.field.size() ||
      image.ReadAt(image_length, saved.tail) != saved.tail.size()) {
    throw IoError(EIO);
  }
  return saved;
}

bool Restore(ImageFile& image, std::uint64_t image_length, const Saved& saved) {
  return image.WriteAt(kTotalLengthOffset, saved.field) &&
         (saved.tail.empty() || image.WriteAt(image_length, saved.tail)) &&
         image.Truncate(saved.found_length) && image.Sync();
}

}  // namespace

AppendedSigning SignAppended(ImageFile& image, AppendedBlock& block, sha1::Backend backend) {
  const std::uint64_t image_length = block.ImageLength();
  const std::uint64_t signed_length = image_length + block.BlockSize() + kTrailerSize;
  if (signed_length > kMaximumSignedLength) {
    throw SignFailure("too large to sign: the signed length would not fit the 32-bit length field",
                      SignFailure::Kind::kTooLarge);
  }
  const LengthField field = {static_cast<std::uint8_t>(signed_length),
                             static_cast<std::uint8_t>(signed_length >> 8),
                             static_cast<std::uint8_t>(signed_length >> 16),
                             static_cast<std::uint8_t>(signed_length >> 24)};
  sha1::Sha1Stream sha1(backend);
  DigestWithLane(image, image_length, field, sha1, block, image_length);
  std::vector<std::uint8_t> tail = block.Block();
  sha1.Update(tail);
  sha1.Update(kTrailerMarker);
  const sha1::DigestState digest = sha1.Finish();
  const TrailerBuffer trailer = TrailerBytes(digest);
  tail.insert(tail.end(), trailer.begin(), trailer.end());

  const Saved saved = Save(image, image_length);
  {
    platform::TerminationDeferred deferred;
    const bool cut = saved.tail.empty() || (image.Truncate(image_length) && image.Sync());
    if (cut && image.WriteAt(kTotalLengthOffset, field) && image.WriteAt(image_length, tail) &&
        image.Sync()) {
      return {sha1::DigestBytes(digest), signed_length};
    }
    const std::string failure = image.LastFailure();
    if (!Restore(image, image_length, saved)) {
      deferred.KeepUntilExit();
      throw ToolError("EInOutError", "the image may hold part of the signing: " + failure);
    }
    throw SignFailure("a write failed (" + failure + "); the file was put back as found",
                      SignFailure::Kind::kSystem, EIO);
  }
}

}  // namespace binsign
