// Portable compression: the alternate method of FIPS 180-4, section 6.1.3,
// with a 16-word circular schedule. The 80 rounds are unrolled at compile
// time so that every schedule index and round function is a constant and the
// working variables stay in registers.
#include <utility>

#include "sha1/sha1.h"
#include "sha1/sha1_scalar_rounds.h"

namespace binsign::sha1 {
namespace {

inline std::uint32_t LoadBigEndian(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

template <int t>
inline void ScheduleAndRound(Working& v, std::uint32_t (&w)[16]) {
  constexpr int s = t & 15;
  if constexpr (t >= 16) {
    w[s] = Rol32(w[(s + 13) & 15] ^ w[(s + 8) & 15] ^ w[(s + 2) & 15] ^ w[s], 1);
  }
  Round<t>(v, w[s] + kRoundConstants[t / 20]);
}

template <int... t>
inline void AllRounds(Working& v, std::uint32_t (&w)[16], std::integer_sequence<int, t...>) {
  (ScheduleAndRound<t>(v, w), ...);
}

}  // namespace

void Sha1BlocksPortable(DigestState& state, const std::uint8_t* data, std::size_t blocks) {
  for (; blocks > 0; --blocks, data += kBlockSize) {
    std::uint32_t w[16];
    for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian(data + 4 * i);
    Working v(state);
    AllRounds(v, w, std::make_integer_sequence<int, 80>{});
    v.AddTo(state);
  }
}

}  // namespace binsign::sha1
