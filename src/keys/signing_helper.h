// A signature from another program: a signing service's client, a cloud
// KMS's command line, an air-gapped machine's script.
#pragma once

#include <string>

#include "keys/seal.h"

namespace binsign::keys {

// Runs PROGRAM with the arguments "ed25519" and the public key file's path,
// the 128 manifest bytes on its standard input; its standard output is the
// raw 64-byte signature. A status other than 0 is a failure.
class HelperSource final : public SignatureSource {
 public:
  HelperSource(std::string program, std::string public_key_path, PublicKey key)
      : program_(std::move(program)), public_key_path_(std::move(public_key_path)), key_(key) {}
  PublicKey Public() override { return key_; }
  std::vector<std::uint8_t> Sign(std::span<const std::uint8_t> manifest) override;
  std::string Name() const override { return "the signing helper " + program_; }

 private:
  std::string program_;
  std::string public_key_path_;
  PublicKey key_;
};

}  // namespace binsign::keys
