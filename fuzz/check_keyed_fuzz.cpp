// The device's keyed check on arbitrary areas: no read outside the area or
// beyond the image, image' and the manifest never read twice, the same
// status in memory and through a read function, and acceptance exactly
// when binsign-verify accepts the image with the same public key. Most
// inputs are first made into a keyed image signed with the harness's key
// (then perhaps damaged by one byte), so that the accepting paths are
// explored as well as the refusing ones.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "binsign/check.h"
#include "fuzz_flash.h"
#include "keys/ed25519.h"
#include "keys/keyed_check.h"
#include "keys/keyed_layout.h"
#include "keys/sha256.h"
#include "sha1/sha1_stream.h"
#include "verify/memory_image.h"
#include "verify/verify_image.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

using binsign::fuzzing::Check;
using binsign::fuzzing::Flash;

const binsign::keys::PrivateKey& Key() {
  static const binsign::keys::PrivateKey key = [] {
    Bytes der = {0x30, 0x2e, 0x02, 0x01, 0x00, 0x30, 0x05, 0x06,
                 0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
    for (int i = 0; i < 32; ++i) der.push_back(static_cast<std::uint8_t>(i * 11 + 1));
    return binsign::keys::PrivateKey::FromBytes(der, {}, "fuzz");
  }();
  return key;
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// image' of the input's bytes, a manifest with fields from them, one
// signature record, the footer and the trailer.
Bytes Keyed(const Bytes& input, std::uint8_t fields) {
  Bytes image(input.begin(), input.end());
  if (image.size() < 36) image.resize(36);
  const auto n = static_cast<std::uint32_t>(image.size());
  binsign::keys::ManifestFields manifest;
  manifest.image_length = n;
  Bytes zeroed = image;
  Put32(zeroed, 32, 0);
  manifest.image_digest = binsign::keys::Sha256::Of(zeroed);
  manifest.image_type = fields % 32;
  manifest.security_counter = fields;
  const binsign::keys::Manifest bytes = binsign::keys::EncodeManifest(manifest);
  binsign::keys::SignatureRecord record;
  record.key_id = Key().Public().Id();
  const auto signature = Key().Sign(bytes);
  record.signature.assign(signature.begin(), signature.end());
  const Bytes block = binsign::keys::EncodeBlock(bytes, {record});
  image.insert(image.end(), bytes.begin(), bytes.end());
  image.insert(image.end(), block.begin(), block.end());
  const auto length = static_cast<std::uint32_t>(image.size() + 36);
  Put32(image, 32, length);
  const std::uint8_t marker[] = {0x00, 0x44, 0x4E, 0x45};
  image.insert(image.end(), std::begin(marker), std::end(marker));
  const auto digest =
      binsign::sha1::DigestBytes(binsign::sha1::Sha1Of(image, binsign::sha1::Backend::kPortable));
  image.insert(image.end(), digest.begin(), digest.end());
  image.resize(image.size() + 12, 0);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  const std::uint8_t flags = data[0];
  const std::size_t buffer_size = 64 + data[1] * 7;
  const std::uint8_t position = data[2];
  Bytes bytes(data + 3, data + size);
  if ((flags & 3) != 0) {
    bytes = Keyed(bytes, position);
    if ((flags & 4) != 0) bytes[(position * 37u + flags) % bytes.size()] ^= flags | 1;
    if ((flags & 8) != 0) bytes.resize(bytes.size() + flags);  // erased flash after it
  }
  const auto area_size = static_cast<std::uint32_t>(bytes.size());
  const auto area = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(area_size, 1));
  std::copy(bytes.begin(), bytes.end(), area.get());

  binsign_check_key key{};
  key.algorithm = BINSIGN_CHECK_ED25519;
  key.image_types = 0xFFFFFFFFu;
  const auto id = Key().Public().Id();
  const auto raw = Key().Public().raw;
  std::copy(id.begin(), id.end(), key.key_id);
  std::copy(raw.begin(), raw.end(), key.public_key);
  binsign_check_policy policy{};
  policy.keys = &key;
  policy.key_count = 1;

  const binsign_check_status in_memory =
      binsign_check_keyed_memory(area.get(), area_size, &policy, nullptr, nullptr);
  const std::uint32_t length =
      area_size >= 36 ? static_cast<std::uint32_t>(area[32] | area[33] << 8 | area[34] << 16) |
                            static_cast<std::uint32_t>(area[35]) << 24
                      : 0;
  Flash flash{area.get(),
              area_size,
              std::max<std::uint64_t>(36, length),
              buffer_size,
              std::vector<std::uint8_t>(area_size, 0),
              false};
  Bytes buffer(buffer_size);
  const binsign_check_status read = binsign_check_keyed_read(
      &Flash::Read, &flash, area_size, buffer.data(), buffer.size(), &policy, nullptr, nullptr);
  Check(read == in_memory);
  if (in_memory == BINSIGN_CHECK_OK) {
    // image' and the manifest once each.
    const std::uint32_t footer = length - 52;
    const std::uint32_t records = static_cast<std::uint32_t>(
        area[footer + 8] | area[footer + 9] << 8 | area[footer + 10] << 16 |
        static_cast<std::uint32_t>(area[footer + 11]) << 24);
    for (std::uint32_t at = 0; at < footer - records; ++at) Check(flash.read_count[at] == 1);
  }

  // binsign-verify --slot --public-key on the whole area.
  binsign::SpanImage slot(bytes);
  const binsign::ImageReport report =
      binsign::VerifySlot(slot, false, binsign::sha1::Backend::kPortable,
                          binsign::keys::MakeInspector({Key().Public()}));
  Check((in_memory == BINSIGN_CHECK_OK) == (report.state == binsign::ImageState::kOk));
  return 0;
}
