#include "signer/sign_image.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "signer/console_lines.h"
#include "signer/image_digest.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

// The bytes a patch will overwrite, kept so that a failed write can be undone.
struct SavedRange {
  std::uint64_t offset = 0;
  std::vector<std::uint8_t> bytes;
};

std::vector<SavedRange> SaveOverwrittenBytes(ImageFile& image, const std::vector<Patch>& patches,
                                             std::uint64_t found_length) {
  std::vector<SavedRange> saved;
  for (const Patch& patch : patches) {
    if (patch.offset >= found_length) continue;
    const std::uint64_t end =
        std::min<std::uint64_t>(patch.offset + patch.bytes.size(), found_length);
    SavedRange range{patch.offset, std::vector<std::uint8_t>(end - patch.offset)};
    if (image.ReadAt(range.offset, range.bytes) != range.bytes.size()) throw IoError(EIO);
    saved.push_back(std::move(range));
  }
  return saved;
}

// Best effort: the image was found intact, so every step here brings it closer
// to that state even if a later step fails too.
void Restore(ImageFile& image, const std::vector<SavedRange>& saved, std::uint64_t found_length) {
  image.Truncate(found_length);
  for (const SavedRange& range : saved) image.WriteAt(range.offset, range.bytes);
  image.Sync();
}

void PrintReportLines(Console& console, const sha1::DigestState& digest) {
  const sha1::Digest bytes = sha1::DigestBytes(digest);
  for (int word = 0; word < 5; ++word) {
    console.PrintLine(
        ReportLine(word, std::span<const std::uint8_t, 4>(bytes.data() + 4 * word, 4)));
  }
}

}  // namespace

SignPlan PlanImage(ImageFile& image) {
  const std::uint64_t found_length = image.Size();
  std::array<std::uint8_t, kMarkerSize> marker{};
  if (HasTrailerPosition(found_length)) {
    // A short read leaves zeros, which never form a marker.
    image.ReadAt(TrailerPosition(found_length), marker);
  }
  return PlanSigning(found_length, IsTrailerMarker(marker));
}

SignOutcome SignImage(ImageFile& image, const std::string& image_path, Console& console,
                      sha1::Backend backend) {
  const SignPlan plan = PlanImage(image);
  if (!plan.FitsLengthField()) {
    console.PrintLine(TooLargeLine(image_path));
    return SignOutcome::kTooLarge;
  }
  const sha1::DigestState digest = DigestSignedContent(image, plan, backend);
  PrintReportLines(console, digest);

  const std::vector<Patch> patches = PlanWrites(plan, digest);
  const std::vector<SavedRange> saved = SaveOverwrittenBytes(image, patches, plan.found_length);
  bool written = true;
  for (const Patch& patch : patches) {
    written = written && image.WriteAt(patch.offset, patch.bytes);
  }
  if (!written || !image.Sync()) {
    Restore(image, saved, plan.found_length);
    console.PrintLine(WriteFailureLine(image_path));
    return SignOutcome::kWriteFailed;
  }
  console.PrintLine(SuccessLine(image_path));
  return SignOutcome::kSigned;
}

}  // namespace binsign
