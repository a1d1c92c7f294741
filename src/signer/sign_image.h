// The signing sequence: everything between opening the image and the final
// banner.
#pragma once

#include <functional>
#include <string>

#include "sha1/sha1.h"
#include "signer/console.h"
#include "signer/image_file.h"
#include "signer/layout.h"

namespace binsign {

enum class SignOutcome {
  kSigned,       // every byte written and synced; success line printed
  kTooLarge,     // refused before anything was written
  kWriteFailed,  // a write or the sync failed; the image was put back exactly as found
};

// Reads whether the image already carries a trailer and plans its signing.
SignPlan PlanImage(ImageFile& image);

// The signing sequence without a console: computes the digest of the image
// as it will stand, hands it to `digest_ready` (before any byte changes),
// then writes the length field and the trailer and syncs. kSigned, or
// kWriteFailed with the image put back exactly as found; when putting it
// back fails too, raises an "EInOutError" ToolError. The plan must fit the
// length field.
using DigestReady = std::function<void(const sha1::DigestState&)>;
SignOutcome SignPlannedImage(ImageFile& image, const SignPlan& plan, sha1::Backend backend,
                             const DigestReady& digest_ready);

// Signs the image held open in `image`. The report lines and the failure
// lines go to `console`; the caller prints the banners. When a write fails
// and putting the image back fails too, raises an "EInOutError" ToolError
// with the message of the call that failed last.
SignOutcome SignImage(ImageFile& image, const std::string& image_path, Console& console,
                      sha1::Backend backend = sha1::ActiveBackend());

}  // namespace binsign
