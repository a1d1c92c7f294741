// Checks a signed image against the format without changing it, and reports
// what its trailer holds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/image_selection.h"
#include "sha1/sha1.h"
#include "signer/digest_lane.h"
#include "signer/image_file.h"

namespace binsign {

enum class ImageState {
  kOk,        // every check passed
  kUnsigned,  // no trailer marker 36 bytes before the end
  kCorrupt,   // a marker, but a later check failed
  kError,     // the file could not be opened or read
};

// What the keyed block of an image holds, and what checking it found.
struct KeyedRecordReport {
  std::uint16_t algorithm = 0;
  std::string key_id;            // hex
  std::optional<bool> verified;  // none: not checked (no key given, or unknown)
};

struct KeyedReport {
  // "verified", "not_checked" (no public key given), "failed" or "malformed"
  std::string state;
  std::string reason;  // for "failed" and "malformed"
  bool has_manifest = false;
  std::uint64_t image_length = 0;
  std::string image_digest;  // hex
  std::uint32_t image_type = 0;
  std::uint32_t security_counter = 0;
  std::string device_class;  // hex
  std::string version;       // X.Y.Z+B
  std::vector<KeyedRecordReport> records;
};

struct ImageReport {
  ImageState state = ImageState::kError;
  // The first check that failed, for the "FAILED (...)" line; the system's
  // reason for kError; empty for kOk.
  std::string reason;
  // For kError: the errno value when a system call failed; 0 for a file
  // that is not well formed.
  int error_number = 0;
  std::optional<std::uint64_t> file_length;
  // Bytes 32 to 35, when the file has them.
  std::optional<std::uint32_t> length_field;
  // The file length less the trailer, the stored digest and the digest of
  // everything before the stored one: only where a trailer marker stands.
  std::optional<std::uint64_t> unsigned_length;
  std::optional<sha1::Digest> stored_digest;
  std::optional<sha1::Digest> computed_digest;
  // With a slot: the whole file's length (the image is its first L bytes).
  std::optional<std::uint64_t> slot_size;
  // A HEX, S-record or ELF file: its format, and the addresses the checked
  // image spans (from the base up to, not including, the end).
  std::optional<std::string> format;
  std::optional<std::uint64_t> base_address;
  std::optional<std::uint64_t> end_address;
  // For kError on data in separate regions and no range: what a hint needs.
  std::optional<formats::RangeHint> range_hint;
  // An image whose unsigned part ends in a keyed block.
  std::optional<KeyedReport> keyed;
};

// The keyed check, in two steps around the pass that computes the
// trailer's digest, so that one read of the image feeds both digests.
class KeyedCheck {
 public:
  virtual ~KeyedCheck() = default;
  struct Lane {
    DigestLane* lane = nullptr;
    std::uint64_t length = 0;  // image': the first bytes the lane takes
  };
  // Before any byte of the image is hashed: reads the block, verifies its
  // signatures and then checks the manifest they cover. Returns the lane
  // that is to take image' (its length field as zeros) in the digest pass
  // when the check still needs the image's digest.
  virtual std::optional<Lane> Before(ImageFile& image) = 0;
  // Once the integrity checks passed, the lane fed: fills the report's
  // keyed part, and fails the report when the keyed check failed.
  virtual void After(ImageReport& report) = 0;
};

// Makes the keyed check for one image.
using KeyedInspector = std::function<std::unique_ptr<KeyedCheck>()>;

// Checks, in order: at least 72 bytes; the marker 36 bytes before the end;
// the zero fill; the length field against the file length; the digest. The
// digest is computed only when the checks reach it, unless `all_fields`
// asks for every field the file has. `inspect`, when given, runs the keyed
// check on an image whose integrity checks pass. Raises an "EInOutError"
// ToolError when the image cannot be read.
ImageReport VerifyImage(ImageFile& image, bool all_fields = false,
                        sha1::Backend backend = sha1::ActiveBackend(),
                        const KeyedInspector& inspect = {});

// A slot read back from a device: the image is the slot's first L bytes, L
// taken from the length field, and whatever follows (erased flash) is not
// looked at, as the device-side check does. A slot too short to hold the
// length field, or an L below 72 or beyond the slot, fails before anything
// else; the first L bytes then go through VerifyImage.
// `inspect`, when given, runs the keyed check on the image (the slot's
// first L bytes).
ImageReport VerifySlot(ImageFile& slot, bool all_fields = false,
                       sha1::Backend backend = sha1::ActiveBackend(),
                       const KeyedInspector& inspect = {});

}  // namespace binsign
