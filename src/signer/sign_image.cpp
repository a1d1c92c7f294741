#include "signer/sign_image.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "signer/console_lines.h"
#include "signer/image_digest.h"
#include "signer/platform.h"
#include "signer/tool_error.h"

namespace binsign {
namespace {

// Everything needed to put the image back as found: its length, and the
// bytes inside it that signing overwrites (the length field and an earlier
// trailer, or the tail of a short image).
struct SavedImage {
  std::uint64_t found_length = 0;
  Patches overwritten;
};

SavedImage SaveOverwrittenBytes(ImageFile& image, const Patches& writes,
                                std::uint64_t found_length) {
  SavedImage saved{found_length, {}};
  for (const Patch& write : writes) {
    if (write.offset >= found_length) continue;
    const std::uint64_t end = std::min<std::uint64_t>(write.offset + write.size, found_length);
    Patch old{write.offset, static_cast<std::size_t>(end - write.offset)};
    if (image.ReadAt(old.offset, old.bytes()) != old.size) throw IoError(EIO);
    saved.overwritten.Add(old);
  }
  return saved;
}

bool WriteAll(ImageFile& image, const Patches& writes) {
  return std::all_of(writes.begin(), writes.end(), [&](const Patch& write) {
    return image.WriteAt(write.offset, write.bytes());
  });
}

// False when the image could not be put back: it may then hold part of the
// signing. The saved bytes go back before the length: where the file was
// cut below its old length (a short image stripped of its trailer), a write
// makes it grow back, and a file system with ordered data puts a write's
// data on the disk before the length that covers it; growing it by a
// truncate first could leave zeros there after a power loss.
bool Restore(ImageFile& image, const SavedImage& saved) {
  return WriteAll(image, saved.overwritten) && image.Truncate(saved.found_length) && image.Sync();
}

// A short image that carried a trailer is cut to its content, and the cut
// synced, before the one write that pads and signs it: that write overwrites
// the old marker in place while it extends the file, and a power loss could
// keep the overwrite without the new length, leaving no trailer where a
// later run looks for one. Cut and synced first, the file after a power
// loss is the content alone or the signed image.
bool StripShortImage(ImageFile& image, const SignPlan& plan) {
  if (!plan.had_trailer || plan.unsigned_length >= kMinimumContentLength) return true;
  return image.Truncate(plan.unsigned_length) && image.Sync();
}

enum class WriteResult { kWritten, kRestored, kRestoreFailed };

// From the first write until the image is either signed or put back, a
// termination request waits: it takes effect with the image whole. When the
// repair fails there is nothing left to protect, but the request waits on
// until the process ends, so that the error report and its exit status come
// out instead of a silent death.
WriteResult WriteSigned(ImageFile& image, const SignPlan& plan, const Patches& writes,
                        const SavedImage& saved) {
  platform::TerminationDeferred deferred;
  if (StripShortImage(image, plan) && WriteAll(image, writes) && image.Sync()) {
    return WriteResult::kWritten;
  }
  if (Restore(image, saved)) return WriteResult::kRestored;
  deferred.KeepUntilExit();
  return WriteResult::kRestoreFailed;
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

SignOutcome SignPlannedImage(ImageFile& image, const SignPlan& plan, sha1::Backend backend,
                             const DigestReady& digest_ready) {
  const sha1::DigestState digest = DigestSignedContent(image, plan, backend);
  digest_ready(digest);

  const Patches writes = PlanWrites(plan, digest);
  const SavedImage saved = SaveOverwrittenBytes(image, writes, plan.found_length);
  switch (WriteSigned(image, plan, writes, saved)) {
    case WriteResult::kWritten:
      return SignOutcome::kSigned;
    case WriteResult::kRestored:
      return SignOutcome::kWriteFailed;
    case WriteResult::kRestoreFailed:
      break;
  }
  // The image is in no known state: not a refusal, an error nothing handles,
  // and its report must not read like a failed read that changed nothing.
  throw ToolError("EInOutError", "the image may hold part of the signing: " + image.LastFailure());
}

SignOutcome SignImage(ImageFile& image, const std::string& image_path, Console& console,
                      sha1::Backend backend) {
  const SignPlan plan = PlanImage(image);
  if (!plan.FitsLengthField()) {
    console.PrintLine(TooLargeLine(image_path));
    return SignOutcome::kTooLarge;
  }
  const SignOutcome outcome =
      SignPlannedImage(image, plan, backend,
                       [&](const sha1::DigestState& digest) { PrintReportLines(console, digest); });
  console.PrintLine(outcome == SignOutcome::kSigned ? SuccessLine(image_path)
                                                    : WriteFailureLine(image_path));
  return outcome;
}

}  // namespace binsign
