// Compression with the x86 SHA extensions. This file alone is built with
// -msha -msse4.1 -mssse3: those flags must not reach code that runs before
// the CPU has been checked, so nothing else may be compiled with them.
#include <immintrin.h>

#include <utility>

#include "sha1/sha1.h"

namespace binsign::sha1 {
namespace {

struct Lanes {
  __m128i abcd;
  __m128i e0;
  __m128i e1;
  __m128i msg[4];
};

// One group of four rounds, g = 0..19. The four message registers rotate:
// group g consumes msg[g % 4] and advances the schedule of the next three
// groups (sha1msg1, xor, sha1msg2), only as far as round 79 needs it.
template <int g>
inline void Group(Lanes& l, const std::uint8_t* block, __m128i byte_swap) {
  constexpr int m = g & 3;
  if constexpr (g < 4) {
    l.msg[m] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * g)),
                                byte_swap);
  }
  __m128i& current = (g & 1) ? l.e1 : l.e0;
  __m128i& next = (g & 1) ? l.e0 : l.e1;
  if constexpr (g == 0) {
    current = _mm_add_epi32(current, l.msg[0]);
  } else {
    current = _mm_sha1nexte_epu32(current, l.msg[m]);
  }
  next = l.abcd;
  if constexpr (g >= 3 && g <= 18) {
    l.msg[(m + 1) & 3] = _mm_sha1msg2_epu32(l.msg[(m + 1) & 3], l.msg[m]);
  }
  l.abcd = _mm_sha1rnds4_epu32(l.abcd, current, g / 5);
  if constexpr (g >= 1 && g <= 16) {
    l.msg[(m + 3) & 3] = _mm_sha1msg1_epu32(l.msg[(m + 3) & 3], l.msg[m]);
  }
  if constexpr (g >= 2 && g <= 17) {
    l.msg[(m + 2) & 3] = _mm_xor_si128(l.msg[(m + 2) & 3], l.msg[m]);
  }
}

template <int... g>
inline void AllGroups(Lanes& l, const std::uint8_t* block, __m128i byte_swap,
                      std::integer_sequence<int, g...>) {
  (Group<g>(l, block, byte_swap), ...);
}

}  // namespace

void Sha1BlocksShaNi(DigestState& state, const std::uint8_t* data, std::size_t blocks) {
  const __m128i byte_swap = _mm_set_epi64x(0x0001020304050607LL, 0x08090A0B0C0D0E0FLL);
  // The instructions keep A in the highest lane.
  Lanes l{};
  l.abcd = _mm_set_epi32(static_cast<int>(state.H0), static_cast<int>(state.H1),
                         static_cast<int>(state.H2), static_cast<int>(state.H3));
  l.e0 = _mm_set_epi32(static_cast<int>(state.H4), 0, 0, 0);
  for (; blocks > 0; --blocks, data += kBlockSize) {
    const __m128i abcd_saved = l.abcd;
    const __m128i e_saved = l.e0;
    AllGroups(l, data, byte_swap, std::make_integer_sequence<int, 20>{});
    l.e0 = _mm_sha1nexte_epu32(l.e0, e_saved);
    l.abcd = _mm_add_epi32(l.abcd, abcd_saved);
  }
  state.H0 = static_cast<std::uint32_t>(_mm_extract_epi32(l.abcd, 3));
  state.H1 = static_cast<std::uint32_t>(_mm_extract_epi32(l.abcd, 2));
  state.H2 = static_cast<std::uint32_t>(_mm_extract_epi32(l.abcd, 1));
  state.H3 = static_cast<std::uint32_t>(_mm_extract_epi32(l.abcd, 0));
  state.H4 = static_cast<std::uint32_t>(_mm_extract_epi32(l.e0, 3));
}

}  // namespace binsign::sha1
