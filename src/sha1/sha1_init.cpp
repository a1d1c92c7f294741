/*
 * Sets the standard's starting state and turns a finished state into 20 digest bytes.
 */
#include "sha1/sha1.h"

namespace binsign::sha1 {

void Sha1Init(DigestState& state) {
  state.H0 = 0x67452301U;
  state.H1 = 0xEFCDAB89U;
  state.H2 = 0x98BADCFEU;
  state.H3 = 0x10325476U;
  state.H4 = 0xC3D2E1F0U;
}

Digest DigestBytes(const DigestState& state) {
  Digest out{};
  const std::uint32_t words[5] = {state.H0, state.H1, state.H2, state.H3, state.H4};
  for (std::size_t i = 0; i < 5; ++i) {
    // Shifts put the high byte first whatever the host's byte order: 0x67452301 becomes 67 45 23
    // 01.
    out[4 * i] = static_cast<std::uint8_t>(words[i] >> 24);
    out[4 * i + 1] = static_cast<std::uint8_t>(words[i] >> 16);
    out[4 * i + 2] = static_cast<std::uint8_t>(words[i] >> 8);
    out[4 * i + 3] = static_cast<std::uint8_t>(words[i]);
  }
  return out;
}

}  // namespace binsign::sha1
