// Compression for x86-64 CPUs with AVX2, BMI1 and BMI2 but without the SHA
// extensions. The message schedule of two blocks is computed at once in
// 256-bit registers, one block in each 128-bit lane, and the rounds run on
// integer registers with BMI: rorx rotates without touching the flags or
// needing a copy, and andn makes the choice function one instruction
// shorter. The schedule of the next two blocks is computed while the rounds
// of the current ones run, so that its vector work fills the slots the
// rounds' dependency chain leaves free. This file alone is built with
// -mavx2 -mbmi -mbmi2: it runs only after the CPU and the operating system
// have been checked.
//
// Schedule, FIPS 180-4 section 6.1.2, four words at a time as in the SSSE3
// backend: W[t] = rol1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]), with the
// missing rol1(W[t]) of the fourth lane xored in afterwards; from t = 32
// on, W[t] = rol2(W[t-6] ^ W[t-16] ^ W[t-28] ^ W[t-32]). The AVX2 byte
// shifts and alignr work within each 128-bit lane, so the same steps serve
// both blocks.
#include <immintrin.h>

#include <utility>

#include "sha1/sha1.h"
#include "sha1/sha1_scalar_rounds.h"

namespace binsign::sha1 {
namespace {

// Two blocks' W + K, interleaved by vector: words 8v .. 8v+3 are the first
// block's W[4v] .. W[4v+3], words 8v+4 .. 8v+7 the second's.
using PairSchedule = std::uint32_t[160];

inline __m256i Rol(__m256i x, int n) {
  return _mm256_or_si256(_mm256_slli_epi32(x, n), _mm256_srli_epi32(x, 32 - n));
}

// The last eight schedule vectors of both blocks, newest first (w1 holds
// W[t-4] .. W[t-1] when vector t/4 is next): few enough to stay in
// registers through the rounds that run between two steps.
struct Window {
  __m256i w1, w2, w3, w4, w5, w6, w7, w8;

  void Push(__m256i newest) {
    w8 = w7;
    w7 = w6;
    w6 = w5;
    w5 = w4;
    w4 = w3;
    w3 = w2;
    w2 = w1;
    w1 = newest;
  }
};

inline void StoreWithK(__m256i w, int v, PairSchedule& wk) {
  const __m256i k = _mm256_set1_epi32(static_cast<int>(kRoundConstants[v / 5]));
  _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 8 * v), _mm256_add_epi32(w, k));
}

// Vector v of both blocks' schedules (words 4v .. 4v+3) from the window.
template <int v>
inline void ScheduleStep(Window& w, PairSchedule& wk) {
  __m256i next;
  if constexpr (v < 8) {
    const __m256i minus3 = _mm256_srli_si256(w.w1, 4);
    const __m256i minus14 = _mm256_alignr_epi8(w.w3, w.w4, 8);
    const __m256i x =
        _mm256_xor_si256(_mm256_xor_si256(minus3, w.w2), _mm256_xor_si256(minus14, w.w4));
    const __m256i fix = _mm256_slli_si256(Rol(x, 2), 12);
    next = _mm256_xor_si256(Rol(x, 1), fix);
  } else {
    const __m256i minus6 = _mm256_alignr_epi8(w.w1, w.w2, 8);
    const __m256i x =
        _mm256_xor_si256(_mm256_xor_si256(minus6, w.w4), _mm256_xor_si256(w.w7, w.w8));
    next = Rol(x, 2);
  }
  w.Push(next);
  StoreWithK(next, v, wk);
}

// The first four vectors: the two blocks' words, byte-swapped.
inline void LoadPair(const std::uint8_t* first, const std::uint8_t* second, Window& w,
                     PairSchedule& wk) {
  const __m256i byte_swap = _mm256_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3,
                                            12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  for (int v = 0; v < 4; ++v) {
    const __m256i both = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * v))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * v)), 1);
    const __m256i words = _mm256_shuffle_epi8(both, byte_swap);
    w.Push(words);
    StoreWithK(words, v, wk);
  }
}

template <int... v>
inline void ScheduleSteps(Window& w, PairSchedule& wk, std::integer_sequence<int, v...>) {
  (ScheduleStep<v + 4>(w, wk), ...);
}

// Round t, written for BMI: the choice and the majority as sums of
// disjoint terms, which the compiler folds into the round's additions
// (andn for the choice), so that fewer operations wait on b.
template <int t>
inline void RoundBmi(Working& v, std::uint32_t wk) {
  std::uint32_t f;
  if constexpr (t < 20) {
    f = (v.b & v.c) + (~v.b & v.d);
  } else if constexpr (t < 40 || t >= 60) {
    f = v.b ^ v.c ^ v.d;
  } else {
    f = (v.b & v.c) + (v.d & (v.b ^ v.c));
  }
  v.Advance((wk + v.e + f) + Rol32(v.a, 5));
}

// Group g of one block's rounds (lane 0 or 1 of the current schedule),
// with one vector step of the next pair's schedule among the first eight
// groups of each block: 16 steps, vectors 4 to 19, over the pair's rounds.
template <int g, int lane, int first_step, bool schedule_next>
[[gnu::always_inline]] inline void Group(Working& v, const PairSchedule& wk, Window& w,
                                         PairSchedule& next) {
  if constexpr (schedule_next && g < 8) ScheduleStep<g + first_step>(w, next);
  const std::uint32_t* words = wk + 8 * g + 4 * lane;
  RoundBmi<4 * g>(v, words[0]);
  RoundBmi<4 * g + 1>(v, words[1]);
  RoundBmi<4 * g + 2>(v, words[2]);
  RoundBmi<4 * g + 3>(v, words[3]);
}

template <int lane, int first_step, bool schedule_next, int... g>
[[gnu::always_inline]] inline void Block(DigestState& state, const PairSchedule& wk, Window& w,
                                         PairSchedule& next, std::integer_sequence<int, g...>) {
  Working v(state);
  (Group<g, lane, first_step, schedule_next>(v, wk, w, next), ...);
  v.AddTo(state);
}

}  // namespace

void Sha1BlocksAvx2(DigestState& state, const std::uint8_t* data, std::size_t blocks) {
  if (blocks == 0) return;
  alignas(32) PairSchedule schedules[2];
  Window w{};
  // A last block without a partner is scheduled in both lanes.
  LoadPair(data, data + (blocks > 1 ? kBlockSize : 0), w, schedules[0]);
  ScheduleSteps(w, schedules[0], std::make_integer_sequence<int, 16>{});
  for (int current = 0; blocks > 0; current ^= 1) {
    const PairSchedule& wk = schedules[current];
    PairSchedule& next = schedules[current ^ 1];
    constexpr auto kGroups = std::make_integer_sequence<int, 20>{};
    if (blocks <= 2) {
      Block<0, 4, false>(state, wk, w, next, kGroups);
      if (blocks == 2) Block<1, 12, false>(state, wk, w, next, kGroups);
      break;
    }
    const std::uint8_t* following = data + 2 * kBlockSize;
    LoadPair(following, following + (blocks > 3 ? kBlockSize : 0), w, next);
    Block<0, 4, true>(state, wk, w, next, kGroups);
    Block<1, 12, true>(state, wk, w, next, kGroups);
    blocks -= 2;
    data += 2 * kBlockSize;
  }
}

}  // namespace binsign::sha1
