// Compression for x86-64 CPUs without the SHA extensions: the message
// schedule is computed four words at a time in SSE registers (with SSSE3
// for the byte swap), and the constants K are added there too, while the 80
// rounds stay scalar. The schedule's vector work runs beside the rounds'
// integer work, which the portable backend does all on the integer side.
// This file alone is built with -mssse3: it runs only after the CPU has
// been checked.
//
// Schedule, FIPS 180-4 section 6.1.2: W[t] = rol1(W[t-3] ^ W[t-8] ^
// W[t-14] ^ W[t-16]). Four words at once, W[t+3] would need W[t] from the
// same vector: it is computed with that term left out, and the missing
// rol1(W[t]) = rol2(x0) is xored in afterwards. From t = 32 on, the
// equivalent W[t] = rol2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]) has no
// dependency inside a vector.
#include <tmmintrin.h>

#include <utility>

#include "sha1/sha1.h"
#include "sha1/sha1_scalar_rounds.h"

namespace binsign::sha1 {
namespace {

inline __m128i Rol(__m128i x, int n) {
  return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
}

// The schedule's words t = 4v .. 4v+3 from the earlier vectors w[].
template <int v>
inline __m128i ScheduleVector(const __m128i (&w)[20]) {
  if constexpr (v < 8) {
    // w[v-1] shifted by one word: (W[t-3], W[t-2], W[t-1], 0).
    const __m128i minus3 = _mm_srli_si128(w[v - 1], 4);
    // (W[t-14], W[t-13], W[t-12], W[t-11]) straddles w[v-4] and w[v-3].
    const __m128i minus14 = _mm_alignr_epi8(w[v - 3], w[v - 4], 8);
    const __m128i x =
        _mm_xor_si128(_mm_xor_si128(minus3, w[v - 2]), _mm_xor_si128(minus14, w[v - 4]));
    const __m128i rotated = Rol(x, 1);
    // Lane 3 lacks rol1(W[t]) = rol2(x lane 0).
    const __m128i fix = _mm_slli_si128(Rol(x, 2), 12);
    return _mm_xor_si128(rotated, fix);
  } else {
    // (W[t-6], W[t-5], W[t-4], W[t-3]) straddles w[v-2] and w[v-1].
    const __m128i minus6 = _mm_alignr_epi8(w[v - 1], w[v - 2], 8);
    const __m128i x =
        _mm_xor_si128(_mm_xor_si128(minus6, w[v - 4]), _mm_xor_si128(w[v - 7], w[v - 8]));
    return Rol(x, 2);
  }
}

// Group g: the rounds 4g .. 4g+3 from the stored W + K, and the schedule
// vector four groups ahead, so that its vector work overlaps these rounds.
template <int g>
inline void Group(Working& v, __m128i (&w)[20], std::uint32_t (&wk)[80]) {
  if constexpr (g + 4 < 20) {
    w[g + 4] = ScheduleVector<g + 4>(w);
    _mm_store_si128(
        reinterpret_cast<__m128i*>(wk + 4 * (g + 4)),
        _mm_add_epi32(w[g + 4], _mm_set1_epi32(static_cast<int>(kRoundConstants[(g + 4) / 5]))));
    // The rounds read W + K back from memory one word at a time: cheaper
    // than moving each lane out of the vector register, which the compiler
    // would otherwise do.
    asm("" : : "r"(wk) : "memory");
  }
  Round<4 * g>(v, wk[4 * g]);
  Round<4 * g + 1>(v, wk[4 * g + 1]);
  Round<4 * g + 2>(v, wk[4 * g + 2]);
  Round<4 * g + 3>(v, wk[4 * g + 3]);
}

template <int... g>
inline void AllGroups(Working& v, __m128i (&w)[20], std::uint32_t (&wk)[80],
                      std::integer_sequence<int, g...>) {
  (Group<g>(v, w, wk), ...);
}

}  // namespace

void Sha1BlocksSsse3(DigestState& state, const std::uint8_t* data, std::size_t blocks) {
  const __m128i byte_swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  const __m128i k0 = _mm_set1_epi32(static_cast<int>(kRoundConstants[0]));
  for (; blocks > 0; --blocks, data += kBlockSize) {
    __m128i w[20];
    alignas(16) std::uint32_t wk[80];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)),
                              byte_swap);
      _mm_store_si128(reinterpret_cast<__m128i*>(wk + 4 * i), _mm_add_epi32(w[i], k0));
    }
    Working v(state);
    AllGroups(v, w, wk, std::make_integer_sequence<int, 20>{});
    v.AddTo(state);
  }
}

}  // namespace binsign::sha1
