/* SPDX-License-Identifier: MIT */
#include "check_sha512.h"

static const uint64_t kInitial[8] = {0x6A09E667F3BCC908u, 0xBB67AE8584CAA73Bu, 0x3C6EF372FE94F82Bu,
                                     0xA54FF53A5F1D36F1u, 0x510E527FADE682D1u, 0x9B05688C2B3E6C1Fu,
                                     0x1F83D9ABFB41BD6Bu, 0x5BE0CD19137E2179u};

/* The first 64 bits of the fractional parts of the cube roots of the first
 * 80 primes (FIPS 180-4, 4.2.3). */
static const uint64_t kRound[80] = {
    0x428A2F98D728AE22u, 0x7137449123EF65CDu, 0xB5C0FBCFEC4D3B2Fu, 0xE9B5DBA58189DBBCu,
    0x3956C25BF348B538u, 0x59F111F1B605D019u, 0x923F82A4AF194F9Bu, 0xAB1C5ED5DA6D8118u,
    0xD807AA98A3030242u, 0x12835B0145706FBEu, 0x243185BE4EE4B28Cu, 0x550C7DC3D5FFB4E2u,
    0x72BE5D74F27B896Fu, 0x80DEB1FE3B1696B1u, 0x9BDC06A725C71235u, 0xC19BF174CF692694u,
    0xE49B69C19EF14AD2u, 0xEFBE4786384F25E3u, 0x0FC19DC68B8CD5B5u, 0x240CA1CC77AC9C65u,
    0x2DE92C6F592B0275u, 0x4A7484AA6EA6E483u, 0x5CB0A9DCBD41FBD4u, 0x76F988DA831153B5u,
    0x983E5152EE66DFABu, 0xA831C66D2DB43210u, 0xB00327C898FB213Fu, 0xBF597FC7BEEF0EE4u,
    0xC6E00BF33DA88FC2u, 0xD5A79147930AA725u, 0x06CA6351E003826Fu, 0x142929670A0E6E70u,
    0x27B70A8546D22FFCu, 0x2E1B21385C26C926u, 0x4D2C6DFC5AC42AEDu, 0x53380D139D95B3DFu,
    0x650A73548BAF63DEu, 0x766A0ABB3C77B2A8u, 0x81C2C92E47EDAEE6u, 0x92722C851482353Bu,
    0xA2BFE8A14CF10364u, 0xA81A664BBC423001u, 0xC24B8B70D0F89791u, 0xC76C51A30654BE30u,
    0xD192E819D6EF5218u, 0xD69906245565A910u, 0xF40E35855771202Au, 0x106AA07032BBD1B8u,
    0x19A4C116B8D2D0C8u, 0x1E376C085141AB53u, 0x2748774CDF8EEB99u, 0x34B0BCB5E19B48A8u,
    0x391C0CB3C5C95A63u, 0x4ED8AA4AE3418ACBu, 0x5B9CCA4F7763E373u, 0x682E6FF3D6B2B8A3u,
    0x748F82EE5DEFB2FCu, 0x78A5636F43172F60u, 0x84C87814A1F0AB72u, 0x8CC702081A6439ECu,
    0x90BEFFFA23631E28u, 0xA4506CEBDE82BDE9u, 0xBEF9A3F7B2C67915u, 0xC67178F2E372532Bu,
    0xCA273ECEEA26619Cu, 0xD186B8C721C0C207u, 0xEADA7DD6CDE0EB1Eu, 0xF57D4F7FEE6ED178u,
    0x06F067AA72176FBAu, 0x0A637DC5A2C898A6u, 0x113F9804BEF90DAEu, 0x1B710B35131C471Bu,
    0x28DB77F523047D84u, 0x32CAAB7B40C72493u, 0x3C9EBE0A15C9BEBCu, 0x431D67C49C100D4Cu,
    0x4CC5D4BECB3E42B6u, 0x597F299CFC657E2Au, 0x5FCB6FAB3AD6FAECu, 0x6C44198C4A475817u};

static uint64_t Ror64(uint64_t x, unsigned n) { return x >> n | x << (64u - n); }

/*@ requires \valid(state + (0 .. 7));
    requires \valid_read(bytes + (0 .. 127));
    assigns state[0 .. 7];
*/
static void Block(uint64_t state[8], const uint8_t* bytes) {
  uint64_t w[16];
  uint64_t v[8];
  unsigned t;
  for (t = 0; t < 8u; ++t) v[t] = state[t];
  for (t = 0; t < 80u; ++t) {
    uint64_t word = 0;
    uint64_t t1;
    uint64_t t2;
    unsigned i;
    if (t < 16u) {
      for (i = 0; i < 8u; ++i) word = word << 8 | bytes[8 * t + i];
    } else {
      const uint64_t w15 = w[(t - 15u) & 15u];
      const uint64_t w2 = w[(t - 2u) & 15u];
      const uint64_t s0 = Ror64(w15, 1) ^ Ror64(w15, 8) ^ w15 >> 7;
      const uint64_t s1 = Ror64(w2, 19) ^ Ror64(w2, 61) ^ w2 >> 6;
      word = w[t & 15u] + s0 + w[(t - 7u) & 15u] + s1;
    }
    w[t & 15u] = word;
    t1 = v[7] + (Ror64(v[4], 14) ^ Ror64(v[4], 18) ^ Ror64(v[4], 41)) +
         ((v[4] & v[5]) ^ (~v[4] & v[6])) + kRound[t] + word;
    t2 = (Ror64(v[0], 28) ^ Ror64(v[0], 34) ^ Ror64(v[0], 39)) +
         ((v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]));
    for (i = 7; i > 0; --i) v[i] = v[i - 1];
    v[4] += t1;
    v[0] = t1 + t2;
  }
  for (t = 0; t < 8u; ++t) state[t] += v[t];
}

void binsign_check_sha512_init(binsign_check_sha512_state* sha512) {
  unsigned i;
  for (i = 0; i < 8; ++i) sha512->state[i] = kInitial[i];
  /* Zeroed, so that every byte the block function reads is seen written. */
  for (i = 0; i < 128; ++i) sha512->block[i] = 0;
  sha512->length = 0;
}

void binsign_check_sha512_update(binsign_check_sha512_state* sha512, const uint8_t* data,
                                 size_t size) {
  size_t i;
  for (i = 0; i < size; ++i) {
    const unsigned used = (unsigned)(sha512->length % 128u);
    sha512->block[used] = data[i];
    ++sha512->length;
    if (used == 127u) Block(sha512->state, sha512->block);
  }
}

void binsign_check_sha512_finish(binsign_check_sha512_state* sha512, uint8_t digest[64]) {
  const uint64_t bits = sha512->length * 8u;
  uint8_t tail[16];
  unsigned i;
  tail[0] = 0x80u;
  binsign_check_sha512_update(sha512, tail, 1);
  tail[0] = 0;
  while (sha512->length % 128u != 112u) binsign_check_sha512_update(sha512, tail, 1);
  /* A 128-bit length whose upper half is zero. */
  for (i = 0; i < 16; ++i) tail[i] = i < 8 ? 0 : (uint8_t)(bits >> (120 - 8 * i));
  binsign_check_sha512_update(sha512, tail, 16);
  for (i = 0; i < 64; ++i) digest[i] = (uint8_t)(sha512->state[i / 8] >> (56 - 8 * (i % 8)));
}
