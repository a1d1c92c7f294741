// Signing one file: in place in its own format, or into an output.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "formats/image_options.h"
#include "formats/load_file.h"
#include "sha1/sha1.h"
#include "signer/lock_wait.h"

namespace binsign {

// A file that could not be signed; nothing was written. The message is the
// reason, without the file's name.
class SignFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SignRequest {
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
