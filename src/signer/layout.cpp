/*
 * Works out the signed image's layout from lengths and bytes alone, touching no file. PlanSigning
 * turns the found length and the marker test into a SignPlan, and PlanWrites turns that plan and a
 * digest into the runs to write. The digest has to come from the same plan, because it covers the
 * length field.
 */
#include "signer/layout.h"

#include <algorithm>

namespace binsign {

bool HasTrailerPosition(std::uint64_t found_length) { return found_length >= kTrailerSize; }

// Call only once HasTrailerPosition holds: below 36 bytes the unsigned subtraction wraps to a huge
// offset.
std::uint64_t TrailerPosition(std::uint64_t found_length) { return found_length - kTrailerSize; }

bool IsTrailerMarker(std::span<const std::uint8_t, kMarkerSize> bytes) {
  return std::equal(bytes.begin(), bytes.end(), kTrailerMarker.begin());
}

SignPlan PlanSigning(std::uint64_t found_length, bool had_trailer) {
  SignPlan plan;
  plan.found_length = found_length;
  plan.had_trailer = had_trailer && HasTrailerPosition(found_length);
  plan.unsigned_length = plan.had_trailer ? found_length - kTrailerSize : found_length;
  // 100 bytes without a trailer give T = 136, and signing those 136 again gives L = 100 and the
  // same T; 10 bytes give T = 72.
  plan.content_length = std::max(plan.unsigned_length, kMinimumContentLength);
  plan.signed_length = plan.content_length + kTrailerSize;
  return plan;
}

std::array<std::uint8_t, kTotalLengthSize> TotalLengthBytes(const SignPlan& plan) {
  // The cast keeps the low 32 bits, so FitsLengthField must hold for the stored value to equal T;
  // 136 is stored as 88 00 00 00.
  const auto value = static_cast<std::uint32_t>(plan.signed_length);
  return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
}

std::uint32_t TotalLengthValue(std::span<const std::uint8_t, kTotalLengthSize> field) {
  return std::uint32_t{field[0]} | (std::uint32_t{field[1]} << 8) |
         (std::uint32_t{field[2]} << 16) | (std::uint32_t{field[3]} << 24);
}

TrailerBuffer TrailerBytes(const sha1::DigestState& digest) {
  TrailerBuffer trailer{};
  std::copy(kTrailerMarker.begin(), kTrailerMarker.end(), trailer.begin());
  const sha1::Digest bytes = sha1::DigestBytes(digest);
  std::copy(bytes.begin(), bytes.end(), trailer.begin() + kMarkerSize);
  return trailer;
}

Patches PlanWrites(const SignPlan& plan, const sha1::DigestState& digest) {
  const auto length_field = TotalLengthBytes(plan);
  const TrailerBuffer trailer = TrailerBytes(digest);
  Patches writes;
  if (plan.unsigned_length < kMinimumContentLength) {
    // A short image: zeros from L (or 32) up to the length field, the field
    // and the trailer form one run from there to the end, written at once so
    // that no interrupted run leaves a half-padded image behind.
    const std::uint64_t start = std::min(plan.unsigned_length, kTotalLengthOffset);
    // With L = 10 the run starts at 10 and is 62 bytes, the field at index 22 and the trailer at
    // 26; the zeros between come from Patch's initialised data. With L = 34 it starts at 32, so
    // the field replaces the last two bytes.
    Patch whole{start, static_cast<std::size_t>(plan.signed_length - start)};
    std::copy(length_field.begin(), length_field.end(),
              whole.data.begin() + static_cast<std::ptrdiff_t>(kTotalLengthOffset - start));
    std::copy(trailer.begin(), trailer.end(),
              whole.data.begin() + static_cast<std::ptrdiff_t>(kMinimumContentLength - start));
    writes.Add(whole);
    return writes;
  }
  Patch field{kTotalLengthOffset, kTotalLengthSize};
  std::copy(length_field.begin(), length_field.end(), field.data.begin());
  Patch tail{plan.unsigned_length, kTrailerSize};
  std::copy(trailer.begin(), trailer.end(), tail.data.begin());
  writes.Add(field);
  writes.Add(tail);
  return writes;
}

}  // namespace binsign
