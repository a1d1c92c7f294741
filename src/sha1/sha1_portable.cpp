// Portable compression: the alternate method of FIPS 180-4, section 6.1.3,
// with a 16-word circular schedule. The 80 rounds are unrolled at compile
// time so that every schedule index and round function is a constant and the
// working variables stay in registers.
#include <utility>

#include "sha1/sha1.h"

namespace binsign::sha1 {
namespace {

inline std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

struct Working {
  std::uint32_t a, b, c, d, e;
};

template <int t>
inline void Round(Working& v, std::uint32_t (&w)[16]) {
  constexpr int s = t & 15;
  if constexpr (t >= 16) {
    w[s] = Rol32(w[(s + 13) & 15] ^ w[(s + 8) & 15] ^ w[(s + 2) & 15] ^ w[s], 1);
  }
  std::uint32_t f;
  std::uint32_t k;
  if constexpr (t < 20) {
    f = v.d ^ (v.b & (v.c ^ v.d));  // Ch
    k = 0x5A827999U;
  } else if constexpr (t < 40) {
    f = v.b ^ v.c ^ v.d;  // Parity
    k = 0x6ED9EBA1U;
  } else if constexpr (t < 60) {
    f = (v.b & v.c) | (v.d & (v.b | v.c));  // Maj
    k = 0x8F1BBCDCU;
  } else {
    f = v.b ^ v.c ^ v.d;  // Parity
    k = 0xCA62C1D6U;
  }
  const std::uint32_t temp = Rol32(v.a, 5) + f + v.e + k + w[s];
  v.e = v.d;
  v.d = v.c;
  v.c = Rol32(v.b, 30);
  v.b = v.a;
  v.a = temp;
}

template <int... t>
inline void AllRounds(Working& v, std::uint32_t (&w)[16], std::integer_sequence<int, t...>) {
  (Round<t>(v, w), ...);
}

}  // namespace

void Sha1BlocksPortable(DigestState& state, const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += kBlockSize) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(data + 4 * i);
    Working v{state.H0, state.H1, state.H2, state.H3, state.H4};
    AllRounds(v, w, std::make_integer_sequence<int, 80>{});
    state.H0 += v.a;
    state.H1 += v.b;
    state.H2 += v.c;
    state.H3 += v.d;
    state.H4 += v.e;
  }
}

}  // namespace binsign::sha1
