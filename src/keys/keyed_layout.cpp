#include "keys/keyed_layout.h"

#include <algorithm>
#include <cstring>

#include "keys/sha256.h"
#include "sha1/read_chunk.h"

namespace binsign::keys {
namespace {

constexpr std::array<std::uint8_t, 4> kManifestMagic = {'B', 'S', 'M', '1'};
constexpr std::array<std::uint8_t, 4> kFooterMagic = {'B', 'S', 'F', '1'};
// Where the fields lie in the manifest.
constexpr std::size_t kImageLengthAt = 4, kHashAt = 8, kFlagsAt = 12, kDigestAt = 16, kTypeAt = 48,
                      kCounterAt = 52, kDeviceClassAt = 56, kVersionAt = 72, kReservedAt = 80;
static_assert(kReservedAt + 48 == kManifestSize);

std::uint32_t Read32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

std::uint16_t Read16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

void Put32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void Put16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t value) {
  bytes[at] = static_cast<std::uint8_t>(value);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void ReadExactly(ImageFile& image, std::uint64_t offset, std::span<std::uint8_t> out) {
  if (out.empty()) return;  // an empty signature: nothing to read, no buffer to read into
  if (image.ReadAt(offset, out) != out.size()) {
    throw KeyedBlockError("the image ends inside its keyed block");
  }
}

}  // namespace

std::array<std::uint8_t, 4> LittleEndian32(std::uint32_t value) {
  std::array<std::uint8_t, 4> bytes{};
  Put32(bytes, 0, value);
  return bytes;
}

std::uint64_t KeyedBlock::EncodedSize() const {
  std::uint64_t size = kManifestSize + kFooterSize;
  for (const SignatureRecord& record : records) size += record.EncodedSize();
  return size;
}

Manifest EncodeManifest(const ManifestFields& fields) {
  Manifest manifest{};
  std::copy(kManifestMagic.begin(), kManifestMagic.end(), manifest.begin());
  Put32(manifest, kImageLengthAt, fields.image_length);
  Put32(manifest, kHashAt, fields.hash_algorithm);
  Put32(manifest, kFlagsAt, fields.flags);
  std::copy(fields.image_digest.begin(), fields.image_digest.end(), manifest.begin() + kDigestAt);
  Put32(manifest, kTypeAt, fields.image_type);
  Put32(manifest, kCounterAt, fields.security_counter);
  std::copy(fields.device_class.begin(), fields.device_class.end(),
            manifest.begin() + kDeviceClassAt);
  Put16(manifest, kVersionAt, fields.version.major);
  Put16(manifest, kVersionAt + 2, fields.version.minor);
  Put16(manifest, kVersionAt + 4, fields.version.patch);
  Put16(manifest, kVersionAt + 6, fields.version.build);
  return manifest;
}

ManifestFields DecodeManifest(const Manifest& manifest) {
  ManifestFields fields;
  fields.image_length = Read32(manifest, kImageLengthAt);
  fields.hash_algorithm = Read32(manifest, kHashAt);
  fields.flags = Read32(manifest, kFlagsAt);
  std::copy_n(manifest.begin() + kDigestAt, kDigestSize, fields.image_digest.begin());
  fields.image_type = Read32(manifest, kTypeAt);
  fields.security_counter = Read32(manifest, kCounterAt);
  std::copy_n(manifest.begin() + kDeviceClassAt, kDeviceClassSize, fields.device_class.begin());
  fields.version = {Read16(manifest, kVersionAt), Read16(manifest, kVersionAt + 2),
                    Read16(manifest, kVersionAt + 4), Read16(manifest, kVersionAt + 6)};
  return fields;
}

std::string CheckManifest(const Manifest& manifest, std::uint64_t image_length) {
  if (!std::equal(kManifestMagic.begin(), kManifestMagic.end(), manifest.begin())) {
    return "the manifest does not start with BSM1";
  }
  const ManifestFields fields = DecodeManifest(manifest);
  if (fields.image_length != image_length) {
    return "the manifest's image length " + std::to_string(fields.image_length) +
           " is not the image's " + std::to_string(image_length);
  }
  if (fields.hash_algorithm != kHashSha256) {
    return "the manifest's hash algorithm " + std::to_string(fields.hash_algorithm) +
           " is not 1 (SHA-256)";
  }
  if (fields.flags != 0) return "the manifest's flags are not zero";
  if (fields.image_type > kMaxImageType) {
    return "the manifest's image type " + std::to_string(fields.image_type) + " is above 31";
  }
  if (std::any_of(manifest.begin() + kReservedAt, manifest.end(),
                  [](std::uint8_t b) { return b != 0; })) {
    return "the manifest's reserved bytes are not zero";
  }
  return {};
}

std::vector<std::uint8_t> EncodeBlock(const Manifest& manifest,
                                      const std::vector<SignatureRecord>& records) {
  std::vector<std::uint8_t> block(manifest.begin(), manifest.end());
  std::uint32_t records_size = 0;
  for (const SignatureRecord& record : records) {
    std::array<std::uint8_t, kRecordHeaderSize> header{};
    Put16(header, 0, record.algorithm);
    Put16(header, 2, static_cast<std::uint16_t>(record.signature.size()));
    std::copy(record.key_id.begin(), record.key_id.end(), header.begin() + 4);
    block.insert(block.end(), header.begin(), header.end());
    block.insert(block.end(), record.signature.begin(), record.signature.end());
    records_size += static_cast<std::uint32_t>(record.EncodedSize());
  }
  std::array<std::uint8_t, kFooterSize> footer{};
  std::copy(kFooterMagic.begin(), kFooterMagic.end(), footer.begin());
  Put32(footer, 4, kManifestSize);
  Put32(footer, 8, records_size);
  Put32(footer, 12, static_cast<std::uint32_t>(records.size()));
  block.insert(block.end(), footer.begin(), footer.end());
  return block;
}

bool HasFooter(ImageFile& image, std::uint64_t content_length) {
  if (content_length < kFooterSize) return false;
  std::array<std::uint8_t, 4> magic{};
  return image.ReadAt(content_length - kFooterSize, magic) == magic.size() && magic == kFooterMagic;
}

KeyedBlock ReadBlock(ImageFile& image, std::uint64_t content_length) {
  if (!HasFooter(image, content_length)) throw KeyedBlockError("no keyed block");
  std::array<std::uint8_t, kFooterSize> footer{};
  ReadExactly(image, content_length - kFooterSize, footer);
  const std::uint32_t manifest_size = Read32(footer, 4);
  const std::uint32_t records_size = Read32(footer, 8);
  const std::uint32_t count = Read32(footer, 12);
  if (manifest_size != kManifestSize) {
    throw KeyedBlockError("the footer's manifest length " + std::to_string(manifest_size) +
                          " is not 128");
  }
  if (count < 1 || count > kMaxRecords) {
    throw KeyedBlockError("the footer's record count " + std::to_string(count) + " is not 1 to 8");
  }
  // Each bound in 64 bits, before anything is read by it.
  const std::uint64_t fixed = kMinimumImageLength + kManifestSize + kFooterSize;
  if (content_length < fixed || records_size > content_length - fixed) {
    throw KeyedBlockError("the footer's record length " + std::to_string(records_size) +
                          " reaches past the image");
  }
  KeyedBlock block;
  block.image_length = content_length - kFooterSize - records_size - kManifestSize;
  ReadExactly(image, block.image_length, block.manifest);
  std::uint64_t at = block.image_length + kManifestSize;
  const std::uint64_t records_end = at + records_size;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::array<std::uint8_t, kRecordHeaderSize> header{};
    if (records_end - at < header.size()) {
      throw KeyedBlockError("record " + std::to_string(i + 1) + " does not fit the records");
    }
    ReadExactly(image, at, header);
    SignatureRecord record;
    record.algorithm = Read16(header, 0);
    const std::uint16_t length = Read16(header, 2);
    if (length % 4 != 0) {
      throw KeyedBlockError("record " + std::to_string(i + 1) + "'s signature length " +
                            std::to_string(length) + " is not a multiple of 4");
    }
    if (records_end - at - header.size() < length) {
      throw KeyedBlockError("record " + std::to_string(i + 1) + " does not fit the records");
    }
    std::copy(header.begin() + 4, header.end(), record.key_id.begin());
    record.signature.resize(length);
    ReadExactly(image, at + header.size(), record.signature);
    at += header.size() + length;
    block.records.push_back(std::move(record));
  }
  if (at != records_end) {
    throw KeyedBlockError("the records end " + std::to_string(records_end - at) +
                          " bytes before the footer's record length");
  }
  return block;
}

Digest ImageDigest(ImageFile& image, std::uint64_t image_length) {
  Sha256 hash;
  std::vector<std::uint8_t> chunk(
      static_cast<std::size_t>(std::min<std::uint64_t>(sha1::kReadChunkSize, image_length)));
  for (std::uint64_t offset = 0; offset < image_length;) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), image_length - offset));
    const std::span<std::uint8_t> part(chunk.data(), want);
    ReadExactly(image, offset, part);
    // The length field reads as zeros.
    for (std::uint64_t i = std::max(offset, kLengthFieldOffset);
         i < std::min(offset + want, kLengthFieldOffset + 4); ++i) {
      part[static_cast<std::size_t>(i - offset)] = 0;
    }
    hash.Update(part);
    offset += want;
  }
  return hash.Finish();
}

}  // namespace binsign::keys
