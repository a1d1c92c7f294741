#include "keys/keyed_check.h"

#include <algorithm>

#include "keys/keyed_layout.h"
#include "keys/seal.h"
#include "sha1/hex.h"

namespace binsign::keys {
namespace {

void Fail(ImageReport& report, KeyedReport& keyed, const std::string& state,
          const std::string& reason) {
  keyed.state = state;
  keyed.reason = reason;
  report.state = ImageState::kCorrupt;
  report.reason = reason;
}

void DescribeManifest(const Manifest& manifest, KeyedReport& keyed) {
  const ManifestFields fields = DecodeManifest(manifest);
  keyed.has_manifest = true;
  keyed.image_length = fields.image_length;
  keyed.image_digest = Hex(fields.image_digest);
  keyed.image_type = fields.image_type;
  keyed.security_counter = fields.security_counter;
  keyed.device_class = Hex(fields.device_class);
  keyed.version = VersionText(fields.version);
}

void Inspect(const std::vector<PublicKey>& keys, ImageFile& image, ImageReport& report) {
  const std::uint64_t content = ContentLength(image);
  const bool checking = !keys.empty();
  if (!HasFooter(image, content)) {
    if (checking) {
      report.state = ImageState::kCorrupt;
      report.reason = "no keyed block: the image is not signed with a key";
    }
    return;
  }
  KeyedReport& keyed = report.keyed.emplace();
  KeyedBlock block;
  try {
    block = ReadBlock(image, content);
  } catch (const KeyedBlockError& error) {
    keyed.state = "malformed";
    keyed.reason = std::string("keyed block: ") + error.what();
    if (checking) Fail(report, keyed, "malformed", keyed.reason);
    return;
  }
  bool verified = false;
  for (const SignatureRecord& record : block.records) {
    KeyedRecordReport& shown = keyed.records.emplace_back();
    shown.algorithm = record.algorithm;
    shown.key_id = Hex(record.key_id);
    if (!checking || record.algorithm != kAlgorithmEd25519) continue;  // unknown: skipped
    const auto key = std::find_if(keys.begin(), keys.end(),
                                  [&](const PublicKey& k) { return k.Id() == record.key_id; });
    if (key == keys.end()) continue;
    shown.verified = VerifySignature(*key, block.manifest, record.signature);
    verified = verified || *shown.verified;
  }
  if (!checking) {
    // Shown for what they are: fields no signature has vouched for here.
    DescribeManifest(block.manifest, keyed);
    keyed.state = "not_checked";
    return;
  }
  if (!verified) {
    Fail(report, keyed, "failed", "no signature verifies with the given public keys");
    return;
  }
  // Believed only now that a signature covers it.
  DescribeManifest(block.manifest, keyed);
  if (const std::string problem = CheckManifest(block.manifest, block.image_length);
      !problem.empty()) {
    Fail(report, keyed, "failed", problem);
    return;
  }
  if (DecodeManifest(block.manifest).image_digest != ImageDigest(image, block.image_length)) {
    Fail(report, keyed, "failed", "the image's SHA-256 differs from the signed manifest's");
    return;
  }
  keyed.state = "verified";
}

}  // namespace

KeyedInspector MakeInspector(std::vector<PublicKey> keys) {
  return [keys = std::move(keys)](ImageFile& image, ImageReport& report) {
    Inspect(keys, image, report);
  };
}

}  // namespace binsign::keys
