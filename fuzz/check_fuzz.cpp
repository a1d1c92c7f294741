// The device-side check on arbitrary areas: no read outside the area or
// beyond the image, no byte read twice, the same status from both entry
// points, and acceptance exactly when binsign-verify --slot accepts the
// area (its first L bytes, L from the length field). Half the inputs are
// made into a correctly signed image first (and then perhaps damaged by one byte), so that the
// accepting paths are explored as well as the refusing ones.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "binsign/check.h"
#include "faulty_image.h"
#include "fuzz_flash.h"
#include "sha1/sha1_stream.h"
#include "verify/verify_image.h"

namespace {

using binsign::fuzzing::Check;
using binsign::fuzzing::Flash;

std::uint32_t LengthField(const std::uint8_t* area) {
  return static_cast<std::uint32_t>(area[32] | area[33] << 8 | area[34] << 16) |
         static_cast<std::uint32_t>(area[35]) << 24;
}

void SignInPlace(std::vector<std::uint8_t>& area, std::uint32_t seed) {
  const auto length = static_cast<std::uint32_t>(72 + seed % (area.size() - 71));
  for (int i = 0; i < 4; ++i) area[32 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  const std::uint8_t marker[] = {0x00, 0x44, 0x4E, 0x45};
  std::copy(std::begin(marker), std::end(marker), area.begin() + length - 36);
  const auto digest = binsign::sha1::DigestBytes(binsign::sha1::Sha1Of(
      std::span(area.data(), length - 32), binsign::sha1::Backend::kPortable));
  std::copy(digest.begin(), digest.end(), area.begin() + length - 32);
  std::fill(area.begin() + length - 12, area.begin() + length, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t buffer_size = 64 + data[1] * 7;
  const std::uint8_t position = data[2];
  std::vector<std::uint8_t> bytes(data + 3, data + size);
  if ((flags & 1) != 0 && bytes.size() >= 72) {
    SignInPlace(bytes, static_cast<std::uint32_t>(position) * 131 + flags);
    if ((flags & 2) != 0) bytes[position % bytes.size()] ^= static_cast<std::uint8_t>(flags | 1);
  }
  // An area of exactly its size on the heap, so that the sanitizer sees a
  // read past its end.
  const auto area_size = static_cast<std::uint32_t>(bytes.size());
  const auto area = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(area_size, 1));
  std::copy(bytes.begin(), bytes.end(), area.get());

  const binsign_check_status in_memory = binsign_check_memory(area.get(), area_size);
  const std::uint32_t length = area_size >= 36 ? LengthField(area.get()) : 0;
  Flash flash{area.get(), area_size, std::max<std::uint64_t>(36, length), buffer_size,
              std::vector<std::uint8_t>(area_size, 0)};
  std::vector<std::uint8_t> buffer(buffer_size);
  const binsign_check_status read =
      binsign_check_read(&Flash::Read, &flash, area_size, buffer.data(), buffer.size(), nullptr);
  Check(read == in_memory);

  // binsign-verify --slot on the whole area.
  binsign::FaultyImage slot(bytes, {});
  const bool verifier_accepts = binsign::VerifySlot(slot).state == binsign::ImageState::kOk;
  Check((in_memory == BINSIGN_CHECK_OK) == verifier_accepts);
  return 0;
}
