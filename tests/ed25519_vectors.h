// pyca's Ed25519 vectors (python3-cryptography-vectors' sign.input, from
// the Ed25519 reference's test set), for the suites that check a verifier
// with them. Each line: secret||public : public : message : signature||message.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace binsign::testing {

inline std::vector<std::uint8_t> HexBytes(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

struct PycaVector {
  std::vector<std::uint8_t> secret, public_key, message, signature;
};

// The vectors of `path`; none when the file is not there.
inline std::vector<PycaVector> ReadPycaVectors(const std::string& path) {
  std::vector<PycaVector> vectors;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
    if (fields.size() < 4) continue;
    vectors.push_back({HexBytes(fields[0].substr(0, 64)), HexBytes(fields[1]), HexBytes(fields[2]),
                       HexBytes(fields[3].substr(0, 128))});
  }
  return vectors;
}

}  // namespace binsign::testing
