// SHA-256 from OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstdint>
#include <span>

struct evp_md_ctx_st;

namespace binsign::keys {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, 32> Finish();

  static std::array<std::uint8_t, 32> Of(std::span<const std::uint8_t> bytes);

 private:
  evp_md_ctx_st* context_;
};

}  // namespace binsign::keys
