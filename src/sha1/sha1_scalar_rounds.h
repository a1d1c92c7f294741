// The scalar SHA-1 round (FIPS 180-4, section 6.1.2, step 3) shared by the
// backends whose rounds run on integer registers. Everything here has
// internal linkage: the backends are built with different instruction-set
// flags, and the linker must never hand one backend's copy to another.
#pragma once

#include <cstdint>

#include "sha1/sha1.h"

namespace binsign::sha1 {
namespace {

inline constexpr std::uint32_t kRoundConstants[4] = {0x5A827999U, 0x6ED9EBA1U, 0x8F1BBCDCU,
                                                     0xCA62C1D6U};

struct Working {
  std::uint32_t a, b, c, d, e;

  explicit Working(const DigestState& state)
      : a(state.H0), b(state.H1), c(state.H2), d(state.H3), e(state.H4) {}

  // The end of a round: `next_a` becomes a and the others move down.
  void Advance(std::uint32_t next_a) {
    e = d;
    d = c;
    c = Rol32(b, 30);
    b = a;
    a = next_a;
  }

  void AddTo(DigestState& state) const {
    state.H0 += a;
    state.H1 += b;
    state.H2 += c;
    state.H3 += d;
    state.H4 += e;
  }
};

// Round t with wk = W[t] + K[t] already added.
template <int t>
inline void Round(Working& v, std::uint32_t wk) {
  std::uint32_t f;
  if constexpr (t < 20) {
    f = v.d ^ (v.b & (v.c ^ v.d));  // Ch
  } else if constexpr (t < 40 || t >= 60) {
    f = v.b ^ v.c ^ v.d;  // Parity
  } else {
    f = (v.b & v.c) | (v.d & (v.b | v.c));  // Maj
  }
  // Everything but a first: the chain from one round's a to the next is then
  // one rotation and one addition.
  v.Advance((wk + v.e + f) + Rol32(v.a, 5));
}

}  // namespace
}  // namespace binsign::sha1
