// Signing and checking raw images held in memory, without a file.
#pragma once

#include <cstdint>
#include <span>

#include "sha1/sha1.h"
#include "signer/layout.h"
#include "verify/verify_image.h"

namespace binsign {

// How `data` is signed: its earlier trailer (if any) is replaced, so the
// signed image is plan.signed_length bytes. Check FitsLengthField().
SignPlan PlanBuffer(std::span<const std::uint8_t> data);

// Writes the signed image of `data` into `out`, which holds exactly
// plan.signed_length bytes; `data` is left as it is. A large image is
// copied by a second thread while this one hashes. Returns the digest.
sha1::Digest SignBuffer(std::span<const std::uint8_t> data, const SignPlan& plan,
                        std::span<std::uint8_t> out, sha1::Backend backend = sha1::ActiveBackend());

// VerifyImage's report for `data`, or VerifySlot's with `slot`.
ImageReport VerifyBuffer(std::span<const std::uint8_t> data, bool slot, bool all_fields,
                         sha1::Backend backend = sha1::ActiveBackend());

}  // namespace binsign
