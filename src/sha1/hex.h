// Lower-case hexadecimal text of bytes, as sha1sum prints a digest.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace binsign {

inline std::string Hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace binsign
