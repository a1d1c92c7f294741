/* SPDX-License-Identifier: MIT */
/* A one-time signature's chains hash a 55-byte message, I || u32(q) ||
 * u16(i) || u8(j) || tmp, in one block whose padding is laid out once;
 * each step's digest is stored in place as the next step's tmp. */
#include "check_hss.h"

#include "binsign/check.h"
#include "check_sha256.h"

#define N 32u
#define ID_SIZE 16u
#define LMS_KEY_SIZE 56u /* type, otstype, I, T[1] */
/* One or two levels, as binsign signs; a deeper tree of trees is refused. */
#define MOST_LEVELS 2u
#define TMP_AT 23u /* tmp's offset in a chain step's block */

#ifdef __GNUC__
#define BINSIGN_OUT_OF_LINE __attribute__((noinline))
#else
#define BINSIGN_OUT_OF_LINE
#endif

/* The one-time signatures by type code 1 to 4: the Winternitz width w,
 * the checksum's left shift (16 - its digits * w), and the chains, 256 / w
 * for the digest's digits and the checksum's. A table, so that the proof
 * reads each type's values off it. */
typedef struct ots_type {
  uint8_t width;
  uint8_t checksum_shift;
  uint16_t chains;
} ots_type;
static const ots_type kOtsTypes[4] = {{1, 7, 265}, {2, 6, 133}, {4, 4, 67}, {8, 0, 34}};

/*@ logic integer chains(integer t) = t == 0 ? 265 : t == 1 ? 133 : t == 2 ? 67 : 34;
    logic integer lms_length(integer t, integer tree) =
      4 + 4 + 32 + 32 * chains(t) + 4 + 32 * 5 * (tree + 1);
*/

/*@ requires \valid_read(at + (0 .. 3));
    assigns \nothing;
*/
static uint32_t Big32(const uint8_t* at) {
  return (uint32_t)at[0] << 24 | (uint32_t)at[1] << 16 | (uint32_t)at[2] << 8 | at[3];
}

/*@ requires \valid(at + (0 .. 3));
    assigns at[0 .. 3];
*/
static void PutBig32(uint8_t* at, uint32_t value) {
  at[0] = (uint8_t)(value >> 24);
  at[1] = (uint8_t)(value >> 16);
  at[2] = (uint8_t)(value >> 8);
  at[3] = (uint8_t)value;
}

/* Digit i, w bits wide, of the bytes (RFC 8554's coef). */
/*@ requires \valid_read(bytes + (0 .. N + 1));
    assigns \nothing;
*/
static unsigned ChainDigit(const uint8_t* bytes, unsigned i, unsigned w) {
  const unsigned per_byte = 8u / w;
  return (unsigned)(bytes[i / per_byte] >> (8u - w * (i % per_byte + 1u))) & ((1u << w) - 1u);
}

/* A block for a message of `length` (55 or less) bytes: the padding after
 * them, the bytes before left for the caller. */
/*@ requires \valid(block + (0 .. 63));
    requires length <= 55;
    assigns block[length .. 63];
*/
BINSIGN_OUT_OF_LINE static void Pad(uint8_t block[64], unsigned length) {
  unsigned i;
  block[length] = 0x80u;
  /*@ loop invariant length + 1 <= i <= 62;
      loop assigns i, block[length + 1 .. 61];
  */
  for (i = length + 1u; i < 62u; ++i) block[i] = 0;
  block[62] = (uint8_t)(length >> 5);
  block[63] = (uint8_t)(length << 3);
}

/* Bytes 16 to 21 of a hashed message: u32(value), then the domain twice
 * (D_MESG, D_PBLC, D_LEAF, D_INTR are 0x8181 to 0x8383). */
/*@ requires \valid(block + (0 .. 63));
    assigns block[16 .. 21];
*/
static void Head(uint8_t block[64], uint32_t value, unsigned domain) {
  PutBig32(block + ID_SIZE, value);
  block[20] = (uint8_t)domain;
  block[21] = (uint8_t)domain;
}

/* A streamed hash that begins with the block's first 22 bytes. */
/*@ requires \valid(hash) && \valid(block + (0 .. 63));
    requires \separated(hash, block + (0 .. 63));
    assigns *hash, block[16 .. 21];
*/
static void BeginHash(binsign_check_sha256_state* hash, uint8_t block[64], uint32_t value,
                      unsigned domain) {
  Head(block, value, domain);
  binsign_check_sha256_init(hash);
  binsign_check_sha256_update(hash, block, 22);
}

typedef struct reader {
  binsign_hss_read_fn read;
  const void* context;
  uint32_t at;     /* where the LMS signature being checked begins */
  uint32_t length; /* its length (the signature's, for the level count) */
} reader;

/* `size` bytes at `offset` of the LMS signature. Every read of the
 * signature comes here; the precondition, which the proof shows at each
 * call, keeps it within the LMS signature's length. */
/*@ requires \valid_read(from) && \valid(to + (0 .. size - 1));
    requires within: offset <= from->length && size <= from->length - offset;
    assigns to[0 .. size - 1];
*/
static int Take(const reader* from, uint32_t offset, uint8_t* to, uint32_t size) {
  return from->read(from->context, from->at + offset, to, size);
}

/* The length of an LMS signature of LM-OTS type type_index + 1 and LMS
 * type tree + 5 (both known). */
/*@ requires type_index <= 3 && tree <= 4;
    assigns \nothing;
    ensures \result == lms_length(type_index, tree);
*/
static uint32_t LmsLength(uint32_t type_index, uint32_t tree) {
  return 4u + 4u + N + N * kOtsTypes[type_index].chains + 4u + N * 5u * (tree + 1u);
}

/* Verifies the LMS signature at the reader, of LmsLength bytes (there to
 * be read, as the caller checked) for the key's types, over the message:
 * its type codes must be the key's, and the candidate root the key's T[1]. */
/*@ requires \valid_read(from) && \valid_read(key + (0 .. LMS_KEY_SIZE - 1));
    requires type_index <= 3 && tree <= 4;
    requires from->length == lms_length(type_index, tree);
    requires \valid_read(message + (0 .. size - 1));
    assigns \nothing;
*/
static int VerifyLms(reader* from, const uint8_t key[LMS_KEY_SIZE], uint32_t type_index,
                     uint32_t tree, const uint8_t* message, size_t size) {
  const ots_type* type = &kOtsTypes[type_index];
  const unsigned w = type->width, chains = type->chains;
  const unsigned height = 5u * (tree + 1u);
  const unsigned end = (1u << w) - 1u;
  binsign_check_sha256_state hash;
  uint8_t block[64];
  uint8_t digits[N + 2];
  uint32_t q, node;
  unsigned i, j, sum = 0;

  if (Take(from, 0, block, 8) != 0) return BINSIGN_HSS_READ_FAILED;
  q = Big32(block);
  if (q >= 1u << height || Big32(block + 4) != Big32(key + 4)) return BINSIGN_HSS_INVALID;
  /*@ assert q_below: q < 1 << height; */
  /* Q = H(I || u32(q) || D_MESG || C || message). */
  /*@ loop invariant 0 <= i <= ID_SIZE;
      loop assigns i, block[0 .. ID_SIZE - 1];
  */
  for (i = 0; i < ID_SIZE; ++i) block[i] = key[8 + i];
  BeginHash(&hash, block, q, 0x81u);
  if (Take(from, 8, block + 22, N) != 0) return BINSIGN_HSS_READ_FAILED;
  binsign_check_sha256_update(&hash, block + 22, N);
  binsign_check_sha256_update(&hash, message, size);
  binsign_check_sha256_finish(&hash, digits);

  /* K = H(I || u32(q) || D_PBLC || z[0] || ... ), each z the end of its
   * chain from y[i], its digit i of Q and then of Q's checksum, which the
   * digits of Q sum up before the first of its own is needed. */
  BeginHash(&hash, block, q, 0x80u);
  Pad(block, TMP_AT + N);
  digits[N] = 0; /* the checksum's place, written once the digits of Q are summed */
  digits[N + 1] = 0;
  /*@ loop invariant 0 <= i <= chains;
      loop assigns i, j, sum, hash, block[20 .. 63], digits[N .. N + 1];
  */
  for (i = 0; i < chains; ++i) {
    unsigned digit;
    if (i == 256u >> type_index) {
      sum <<= type->checksum_shift;
      digits[N] = (uint8_t)(sum >> 8);
      digits[N + 1] = (uint8_t)sum;
    }
    digit = ChainDigit(digits, i, w);
    sum += end - digit;
    block[20] = (uint8_t)(i >> 8);
    block[21] = (uint8_t)i;
    if (Take(from, 8u + N + N * i, block + TMP_AT, N) != 0) return BINSIGN_HSS_READ_FAILED;
    /*@ loop assigns j, block[22 .. 54]; */
    for (j = digit; j < end; ++j) {
      block[22] = (uint8_t)j;
      binsign_check_sha256_block(block, block + TMP_AT);
    }
    binsign_check_sha256_update(&hash, block + TMP_AT, N);
  }

  /* The leaf H(I || u32(node) || D_LEAF || K), then the path up. */
  node = (1u << height) + Big32(block + ID_SIZE); /* q, still there */
  Head(block, node, 0x82u);
  binsign_check_sha256_finish(&hash, block + 22);
  Pad(block, 22u + N);
  binsign_check_sha256_block(block, digits);
  if (Take(from, 8u + N + N * chains, block + 22, 4) != 0) return BINSIGN_HSS_READ_FAILED;
  if (Big32(block + 22) != Big32(key)) return BINSIGN_HSS_INVALID;
  /*@ loop invariant 0 <= j <= height;
      loop assigns j, node, hash, block[16 .. 63], digits[0 .. N - 1];
  */
  for (j = 0; j < height; ++j, node >>= 1) {
    BeginHash(&hash, block, node >> 1, 0x83u);
    if (Take(from, 12u + N + N * (chains + j), block + 22, N) != 0) {
      return BINSIGN_HSS_READ_FAILED;
    }
    /* An odd node is the right child: the path's node goes left. */
    binsign_check_sha256_update(&hash, (node & 1u) != 0 ? block + 22 : digits, N);
    binsign_check_sha256_update(&hash, (node & 1u) != 0 ? digits : block + 22, N);
    binsign_check_sha256_finish(&hash, digits);
  }
  /*@ loop invariant 0 <= i <= N;
      loop assigns i;
  */
  for (i = 0; i < N; ++i) {
    if (digits[i] != key[24 + i]) return BINSIGN_HSS_INVALID;
  }
  return BINSIGN_HSS_VALID;
}

/*@ requires \valid_read(public_key + (0 .. 59));
    requires \valid_read(message + (0 .. size - 1));
    assigns \nothing;
*/
int binsign_check_hss_verify_read(binsign_hss_read_fn read, const void* context,
                                  uint32_t signature_size, const uint8_t public_key[60],
                                  const uint8_t* message, size_t size) {
  reader from;               /* the rest of the signature, then one level's LMS signature */
  uint8_t key[LMS_KEY_SIZE]; /* the lower level's key, read from the signature */
  const uint8_t* current = public_key + 4;
  const uint32_t levels = Big32(public_key);
  uint32_t remaining; /* the levels still to check, this one among them */
  uint32_t length;
  from.read = read;
  from.context = context;
  from.at = 0;
  if (levels < 1u || levels > MOST_LEVELS || signature_size < 4u) return BINSIGN_HSS_INVALID;
  from.length = signature_size;
  if (Take(&from, 0, key, 4) != 0) return BINSIGN_HSS_READ_FAILED;
  if (Big32(key) != levels - 1u) return BINSIGN_HSS_INVALID;
  from.at = 4;
  /*@ loop unroll 2;
      loop invariant 0 <= remaining <= levels && 4 <= from.at <= signature_size;
      loop invariant current == public_key + 4 || current == &key[0];
      loop assigns remaining, length, from.at, from.length, current, key[0 .. LMS_KEY_SIZE - 1];
  */
  for (remaining = levels; remaining > 0; --remaining) {
    const uint32_t left = signature_size - from.at;
    const uint32_t type_index = Big32(current + 4) - 1u, tree = Big32(current) - 5u;
    const int last = remaining == 1u;
    const uint8_t* signed_bytes = message; /* what this level's signature signs */
    size_t signed_size = size;
    int verdict;
    if (type_index > 3u || tree > 4u) return BINSIGN_HSS_INVALID;
    /* The analysis takes each parameter set on its own. */
    /*@ split type_index; */
    /*@ split tree; */
    length = LmsLength(type_index, tree);
    if (last) {
      if (left != length) return BINSIGN_HSS_INVALID;
    } else {
      /* This level signs the next one's key, after its signature. */
      if (left < length + LMS_KEY_SIZE) return BINSIGN_HSS_INVALID;
      from.length = left;
      if (Take(&from, length, key, LMS_KEY_SIZE) != 0) return BINSIGN_HSS_READ_FAILED;
      signed_bytes = key;
      signed_size = LMS_KEY_SIZE;
    }
    from.length = length;
    /*@ assert lms_within: from.at + from.length <= signature_size; */
    verdict = VerifyLms(&from, current, type_index, tree, signed_bytes, signed_size);
    if (verdict != BINSIGN_HSS_VALID || last) return verdict;
    from.at += from.length + LMS_KEY_SIZE;
    current = key;
  }
  return BINSIGN_HSS_VALID;
}

static int FromMemory(const void* context, uint32_t offset, uint8_t* to, uint32_t size) {
  const uint8_t* bytes = (const uint8_t*)context + offset;
  uint32_t i;
  for (i = 0; i < size; ++i) to[i] = bytes[i];
  return 0;
}

int binsign_check_hss_verify(const uint8_t* signature, size_t signature_size,
                             const uint8_t* public_key, size_t public_key_size, const void* message,
                             size_t size) {
  if (public_key_size != BINSIGN_HSS_PUBLIC_KEY_SIZE || signature_size > 0xFFFFFFFFu) return -1;
  /* Nothing is left to do after the call, which the compiler makes a jump:
   * this function adds nothing to the stack the verify takes. */
  return binsign_check_hss_verify_read(FromMemory, signature, (uint32_t)signature_size, public_key,
                                       (const uint8_t*)message, size);
}
