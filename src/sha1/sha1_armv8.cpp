// Compression with the ARMv8 SHA-1 instructions (sha1c, sha1p, sha1m,
// sha1h, sha1su0, sha1su1). This file alone is built with the crypto
// extension enabled: it runs only after the CPU has been checked.
#include <arm_neon.h>

#include <utility>

#include "sha1/sha1.h"

namespace binsign::sha1 {
namespace {

constexpr std::uint32_t kK[4] = {0x5A827999U, 0x6ED9EBA1U, 0x8F1BBCDCU, 0xCA62C1D6U};

struct Lanes {
  uint32x4_t abcd;
  std::uint32_t e;
  uint32x4_t msg[4];
};

// Group g = 0..19: rounds 4g .. 4g+3. msg[g % 4] holds W[4g .. 4g+3]; once
// it has been used, it becomes W[4g+16 .. 4g+19] for group g + 4.
template <int g>
inline void Group(Lanes& l) {
  constexpr int m = g & 3;
  const uint32x4_t wk = vaddq_u32(l.msg[m], vdupq_n_u32(kK[g / 5]));
  const std::uint32_t next_e = vsha1h_u32(vgetq_lane_u32(l.abcd, 0));
  if constexpr (g < 5) {
    l.abcd = vsha1cq_u32(l.abcd, l.e, wk);
  } else if constexpr (g >= 10 && g < 15) {
    l.abcd = vsha1mq_u32(l.abcd, l.e, wk);
  } else {
    l.abcd = vsha1pq_u32(l.abcd, l.e, wk);
  }
  l.e = next_e;
  if constexpr (g + 4 < 20) {
    l.msg[m] = vsha1su1q_u32(vsha1su0q_u32(l.msg[m], l.msg[(m + 1) & 3], l.msg[(m + 2) & 3]),
                             l.msg[(m + 3) & 3]);
  }
}

template <int... g>
inline void AllGroups(Lanes& l, std::integer_sequence<int, g...>) {
  (Group<g>(l), ...);
}

}  // namespace

void Sha1BlocksArmV8(DigestState& state, const std::uint8_t* data, std::size_t blocks) {
  const std::uint32_t h[4] = {state.H0, state.H1, state.H2, state.H3};
  Lanes l{};
  l.abcd = vld1q_u32(h);
  l.e = state.H4;
  for (; blocks > 0; --blocks, data += kBlockSize) {
    const uint32x4_t abcd_saved = l.abcd;
    const std::uint32_t e_saved = l.e;
    for (int i = 0; i < 4; ++i) {
      l.msg[i] = vreinterpretq_u32_u8(vrev32q_u8(vld1q_u8(data + 16 * i)));
    }
    AllGroups(l, std::make_integer_sequence<int, 20>{});
    l.abcd = vaddq_u32(l.abcd, abcd_saved);
    l.e += e_saved;
  }
  state.H0 = vgetq_lane_u32(l.abcd, 0);
  state.H1 = vgetq_lane_u32(l.abcd, 1);
  state.H2 = vgetq_lane_u32(l.abcd, 2);
  state.H3 = vgetq_lane_u32(l.abcd, 3);
  state.H4 = l.e;
}

}  // namespace binsign::sha1
