// Signing one file: in place in its own format, or into an output.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/image_options.h"
#include "formats/image_selection.h"
#include "formats/load_file.h"
#include "sha1/sha1.h"
#include "signer/digest_lane.h"
#include "signer/image_file.h"
#include "signer/lock_wait.h"

namespace binsign {

// A file that could not be signed; nothing was written. The message is the
// reason, without the file's name.
class SignFailure : public std::runtime_error {
 public:
  enum class Kind {
    kRefused,   // the request does not fit the file (a range, an output name, ...)
    kFormat,    // the file is not a well-formed HEX, S-record or ELF file
    kTooLarge,  // the signed image would not fit the length field or the format
    kSystem,    // a system call failed: error_number() says which error
  };
  explicit SignFailure(const std::string& reason, Kind kind = Kind::kRefused, int error_number = 0,
                       bool about_output = false)
      : std::runtime_error(reason),
        kind_(kind),
        error_number_(error_number),
        about_output_(about_output) {}
  // Data in separate regions and no range: a refusal that lists them.
  explicit SignFailure(const formats::RegionsError& regions)
      : std::runtime_error(regions.what()), kind_(Kind::kRefused), range_hint_(regions.hint()) {}
  Kind kind() const { return kind_; }
  int error_number() const { return error_number_; }
  // True when the failure is the output's (it could not be created or
  // written), false when it is the input's.
  bool about_output() const { return about_output_; }
  const std::optional<formats::RangeHint>& range_hint() const { return range_hint_; }

 private:
  Kind kind_;
  int error_number_ = 0;
  bool about_output_ = false;
  std::optional<formats::RangeHint> range_hint_;
};

// Where the keyed block goes. An ELF's linker script may reserve room for it
// before the trailer's: used when there (so that every shape of one ELF
// holds the same image), and required when the ELF is signed in place,
// which keeps its size.
enum class SealRoom { kAppended, kReservedIfThere, kReserved };

// A keyed block appended to a raw image where it stands: the lane takes
// image' (its length field as zeros) from the read that feeds the trailer's
// SHA-1, and the block is made from what it found.
class AppendedBlock : public DigestLane {
 public:
  // image' as the file holds it, 36 bytes or more: the block goes after it.
  virtual std::uint64_t ImageLength() const = 0;
  virtual std::uint64_t BlockSize() const = 0;
  // Once the lane has taken image' whole: the block, its signature made and
  // checked against its public key, BlockSize() bytes. Raises SignFailure.
  virtual std::vector<std::uint8_t> Block() = 0;
};

// The keyed block's step of a signing; raises SignFailure to refuse the
// file, before anything is written.
class SealStep {
 public:
  virtual ~SealStep() = default;
  // Puts the block into the image, held in memory, before it is signed.
  virtual void Seal(ImageFile& image, SealRoom room) = 0;
  // For a raw image signed in place: the block to append where it stands;
  // none when the image must be rewritten whole (a signature added to those
  // there, only the manifest wanted, an image' shorter than 36 bytes).
  virtual std::unique_ptr<AppendedBlock> Appended(ImageFile& image) = 0;
};

struct SignRequest {
  // The keyed block, when the image is signed with a key.
  std::shared_ptr<SealStep> seal;
  std::string input;
  std::optional<std::string> output;  // empty: in place
  std::optional<formats::Format> output_format;
  formats::ImageOptions image;
};

struct SignResult {
  std::string path;  // what was written
  formats::Format format = formats::Format::kRaw;
  std::uint64_t base = 0;
  std::uint64_t signed_length = 0;
  sha1::Digest digest{};
};

// Raises SignFailure for every refusal and failure; the input and any
// existing output are then as they were.
SignResult SignFile(const SignRequest& request, const LockWait& wait,
                    sha1::Backend backend = sha1::ActiveBackend());

}  // namespace binsign
