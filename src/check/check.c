/* SPDX-License-Identifier: MIT */
#include "binsign/check.h"

#include "binsign/format.h"
#include "check_sha1.h"
#include "check_source.h"

/* Progress comes at least this often, in bytes hashed. */
#define PROGRESS_STEP 16384u

#define MARKER_WORD                                                    \
  (BINSIGN_MARKER_0 | BINSIGN_MARKER_1 << 8 | BINSIGN_MARKER_2 << 16 | \
   (uint32_t)BINSIGN_MARKER_3 << 24)
#define HEADER_SIZE (BINSIGN_LENGTH_FIELD_OFFSET + BINSIGN_LENGTH_FIELD_SIZE)

typedef binsign_check_source source;

/* The SHA-1 the bytes go to, built in or an engine, and the progress
 * reports as they go. */
typedef struct hasher {
  const binsign_check_sha1_ops* engine;
  binsign_progress_fn progress;
  void* progress_context;
  uint32_t hashed;
  uint32_t total;
  binsign_check_sha1 sha1;
} hasher;

/*@ predicate engine_complete(binsign_check_sha1_ops* ops) =
      ops == \null || (\valid_read(ops) && ops->init == &binsign_proof_init &&
                       ops->update == &binsign_proof_update &&
                       ops->finish == &binsign_proof_finish);
    predicate hashing(hasher* hash) =
      \valid(hash) && engine_complete(hash->engine) &&
      (hash->progress == \null || hash->progress == &binsign_proof_progress) &&
      binsign_proof_hashing == 1 && binsign_proof_failed == 0;
*/

/*@ requires hashing(hash);
    assigns hash->sha1, binsign_proof_failed;
    ensures \result == 0 ==> binsign_proof_failed == 0;
*/
static int HashInit(hasher* hash) {
  int failed = 0;
  if (hash->engine != NULL) {
    /*@ calls binsign_proof_init; */
    failed = hash->engine->init(hash->engine->context);
  } else {
    binsign_check_sha1_init(&hash->sha1);
  }
  return failed;
}

/* Hashes `size` bytes: in one piece, or in pieces of PROGRESS_STEP with a
 * progress report after each when there is a progress function. */
/*@ requires hashing(hash);
    requires \valid_read(data + (0 .. size - 1));
    requires \separated(hash, data + (0 .. size - 1));
    assigns hash->sha1, hash->hashed, binsign_proof_failed;
    ensures \result == 0 ==> binsign_proof_failed == 0;
*/
static int HashUpdate(hasher* hash, const uint8_t* data, uint32_t size) {
  /*@ loop invariant 0 <= size <= \at(size, Pre);
      loop invariant data == \at(data, Pre) + (\at(size, Pre) - size);
      loop invariant binsign_proof_failed == 0;
      loop assigns size, data, hash->sha1, hash->hashed, binsign_proof_failed;
  */
  while (size > 0) {
    const uint32_t piece = hash->progress != NULL && size > PROGRESS_STEP ? PROGRESS_STEP : size;
    int failed = 0;
    if (hash->engine != NULL) {
      /*@ calls binsign_proof_update; */
      failed = hash->engine->update(hash->engine->context, data, piece);
    } else {
      binsign_check_sha1_update(&hash->sha1, data, piece);
    }
    if (failed != 0) return failed;
    hash->hashed += piece;
    data += piece;
    size -= piece;
    if (hash->progress != NULL) {
      /*@ calls binsign_proof_progress; */
      hash->progress(hash->progress_context, hash->hashed, hash->total);
    }
  }
  return 0;
}

/*@ requires hashing(hash);
    requires \valid(digest + (0 .. 19));
    requires \separated(hash, digest + (0 .. 19));
    assigns hash->sha1, digest[0 .. 19], binsign_proof_failed;
    ensures \result == 0 ==> binsign_proof_failed == 0;
*/
static int HashFinish(hasher* hash, uint8_t digest[BINSIGN_DIGEST_SIZE]) {
  int failed = 0;
  if (hash->engine != NULL) {
    /*@ calls binsign_proof_finish; */
    failed = hash->engine->finish(hash->engine->context, digest);
  } else {
    binsign_check_sha1_finish(&hash->sha1, digest);
  }
  return failed;
}

/* The `size` bytes at `offset`, read to `at` bytes into the caller's
 * buffer, or NULL when they cannot be read. */
/*@ requires \valid_read(from);
    requires inside: offset <= binsign_proof_limit && size <= binsign_proof_limit - offset;
    requires from->area != \null ==> \valid_read(from->area + (offset .. offset + size - 1));
    requires from->area == \null ==> from->read == &binsign_proof_read &&
                                      \valid(from->buffer + (at .. at + size - 1));
    assigns from->buffer[at .. at + size - 1];
    ensures \result == \null || \valid_read(\result + (0 .. size - 1));
    ensures from->area != \null ==> \result == from->area + offset;
    ensures from->area == \null && \result != \null ==> \result == from->buffer + at;
*/
static const uint8_t* Fetch(const source* from, uint32_t offset, uint32_t size, uint32_t at) {
  int failed;
  if (from->area != NULL) return from->area + offset;
  /*@ calls binsign_proof_read; */
  failed = from->read(from->context, offset, from->buffer + at, size);
  return failed == 0 ? from->buffer + at : NULL;
}

/* A little-endian 32-bit word, at any alignment. Out of line: its two uses
 * inlined cost more code on cores without unaligned loads. */
#ifdef __GNUC__
#define BINSIGN_OUT_OF_LINE __attribute__((noinline))
#else
#define BINSIGN_OUT_OF_LINE
#endif
/*@ requires \valid_read(bytes + (0 .. 3));
    assigns \nothing;
*/
BINSIGN_OUT_OF_LINE static uint32_t Word(const uint8_t* bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
         (uint32_t)bytes[3] << 24;
}

/*@ predicate readable_source(source* from, integer area_size) =
      \valid_read(from) &&
      (from->area != \null ==> \valid_read(from->area + (0 .. area_size - 1)) &&
                               from->buffer == \null) &&
      (from->area == \null ==> from->read == &binsign_proof_read && from->chunk >= 64 &&
                               \valid(from->buffer + (0 .. from->chunk - 1)));
*/

/* Hashes the bytes from 36 up to the marker through the read function,
 * with the first 36 already at the start of the buffer (at least 64
 * bytes): read in behind them and then a buffer at a time, the last piece
 * ending with the marker, written from the value it was found equal to.
 * So the engine sees whole buffers, only the last update is shorter, and
 * every byte it gets is in the caller's buffer. */
/*@ requires readable_source(from, binsign_proof_limit) && from->area == \null;
    requires hashing(hash);
    requires \separated(hash, from, from->buffer + (0 .. from->chunk - 1));
    requires HEADER_SIZE <= marker_offset && marker_offset <= binsign_proof_limit - 36;
    assigns from->buffer[0 .. from->chunk - 1], hash->sha1, hash->hashed, binsign_proof_failed;
    ensures \result == BINSIGN_CHECK_OK || \result == BINSIGN_CHECK_READ_FAILED ||
            \result == BINSIGN_CHECK_HASH_FAILED;
    ensures \result == BINSIGN_CHECK_OK ==> binsign_proof_failed == 0;
*/
static binsign_check_status HashThroughBuffer(const source* from, hasher* hash,
                                              uint32_t marker_offset) {
  uint32_t left = marker_offset - HEADER_SIZE; /* bytes still to read before the marker */
  uint32_t filled = HEADER_SIZE;
  uint32_t placed = 0; /* marker bytes in the buffer */
  /*@ loop invariant left <= marker_offset - HEADER_SIZE && placed <= BINSIGN_MARKER_SIZE;
      loop invariant filled == 0 || (filled == HEADER_SIZE && left == marker_offset - HEADER_SIZE);
      loop invariant placed > 0 ==> left == 0;
      loop invariant binsign_proof_failed == 0;
      loop assigns left, filled, placed, from->buffer[0 .. from->chunk - 1], hash->sha1,
                   hash->hashed, binsign_proof_failed;
  */
  do {
    uint32_t size = from->chunk - filled;
    if (size > left) size = left;
    if (size > 0 && Fetch(from, marker_offset - left, size, filled) == NULL) {
      return BINSIGN_CHECK_READ_FAILED;
    }
    left -= size;
    filled += size;
    /*@ loop invariant filled <= from->chunk && placed <= BINSIGN_MARKER_SIZE;
        loop invariant placed > 0 ==> left == 0;
        loop assigns filled, placed, from->buffer[0 .. from->chunk - 1];
    */
    while (left == 0 && filled < from->chunk && placed < BINSIGN_MARKER_SIZE) {
      from->buffer[filled++] = (uint8_t)(MARKER_WORD >> 8 * placed++);
    }
    if (HashUpdate(hash, from->buffer, filled) != 0) return BINSIGN_CHECK_HASH_FAILED;
    filled = 0;
  } while (placed < BINSIGN_MARKER_SIZE);
  return BINSIGN_CHECK_OK;
}

/* The verdict on the stored digest and fill (32 bytes) against the digest
 * computed. Every byte is compared, with no exit at the first difference. */
/*@ requires \valid_read(stored + (0 .. 31)) && \valid_read(digest + (0 .. 19));
    assigns \nothing;
    ensures \result == BINSIGN_CHECK_OK || \result == BINSIGN_CHECK_FILL_NOT_ZERO ||
            \result == BINSIGN_CHECK_DIGEST_MISMATCH;
    ensures \result == BINSIGN_CHECK_OK <==>
            (\forall integer j; 0 <= j < 20 ==> stored[j] == digest[j]) &&
            (\forall integer j; 20 <= j < 32 ==> stored[j] == 0);
*/
static binsign_check_status Verdict(const uint8_t* stored, const uint8_t* digest) {
  uint32_t digest_differs = 0;
  uint32_t fill_differs = 0;
  uint32_t i;
  /*@ loop invariant 0 <= i <= BINSIGN_DIGEST_SIZE && digest_differs <= i;
      loop invariant digest_differs == 0 <==> \forall integer j; 0 <= j < i ==> stored[j] ==
     digest[j]; loop assigns i, digest_differs;
  */
  for (i = 0; i < BINSIGN_DIGEST_SIZE; ++i) digest_differs += stored[i] != digest[i];
  /*@ loop invariant 0 <= i <= BINSIGN_FILL_SIZE && fill_differs <= i;
      loop invariant fill_differs == 0 <==>
                     \forall integer j; 20 <= j < 20 + i ==> stored[j] == 0;
      loop assigns i, fill_differs;
  */
  for (i = 0; i < BINSIGN_FILL_SIZE; ++i) fill_differs += stored[BINSIGN_DIGEST_SIZE + i] != 0;
  if (fill_differs != 0) return BINSIGN_CHECK_FILL_NOT_ZERO;
  if (digest_differs != 0) return BINSIGN_CHECK_DIGEST_MISMATCH;
  return BINSIGN_CHECK_OK;
}

/* Reads every byte of [0, L) exactly once, in this order: the first 36
 * (length field), the marker, the bytes between them, the digest and fill.
 * Nothing is hashed before the marker has been found. */
/*@ requires readable_source(from, area_size);
    requires \valid(hash) && engine_complete(hash->engine);
    requires hash->progress == \null || hash->progress == &binsign_proof_progress;
    requires signed_length == \null || \valid(signed_length);
    requires \separated(hash, from);
    requires from->area != \null ==> \separated(hash, from->area + (0 .. area_size - 1));
    requires from->area == \null ==>
             \separated(hash, from->buffer + (0 .. from->chunk - 1)) &&
             \separated(from, from->buffer + (0 .. from->chunk - 1));
    requires from->area != \null ==>
             \separated(from->area + (0 .. area_size - 1), binsign_proof_digest + (0 .. 19));
    requires signed_length != \null ==>
             \separated(signed_length, hash, from) &&
             (from->area != \null ==>
                \separated(signed_length, from->area + (0 .. area_size - 1))) &&
             (from->area == \null ==>
                \separated(signed_length, from->buffer + (0 .. from->chunk - 1)));
    assigns hash->sha1, hash->hashed, hash->total, *signed_length, binsign_proof_limit,
            binsign_proof_hashing, binsign_proof_failed, binsign_proof_digest[0 .. 19],
            binsign_proof_stored;
    assigns from->buffer[0 .. 39], from->buffer[0 .. from->chunk - 1];
    ensures in_range: \result == BINSIGN_CHECK_OK ==>
                      72 <= binsign_proof_limit <= area_size &&
                      (signed_length != \null ==> *signed_length == binsign_proof_limit);
    ensures only_on_ok: \result != BINSIGN_CHECK_OK && signed_length != \null ==>
                        *signed_length == \old(*signed_length);
    ensures image: \result == BINSIGN_CHECK_OK ==>
                   (from->area != \null ==>
                      binsign_proof_stored == from->area + (binsign_proof_limit - 32)) &&
                   (from->area == \null ==> binsign_proof_stored == from->buffer) &&
                   (\forall integer j; 0 <= j < 20 ==>
                      binsign_proof_stored[j] == binsign_proof_digest[j]) &&
                   (\forall integer j; 20 <= j < 32 ==> binsign_proof_stored[j] == 0);
*/
static binsign_check_status Check(const source* from, uint32_t area_size, hasher* hash,
                                  uint32_t* signed_length) {
  uint8_t digest[BINSIGN_DIGEST_SIZE];
  uint32_t length, marker_offset, i;
  binsign_check_status status;
  const uint8_t* header;
  const uint8_t* bytes;

  /*@ ghost binsign_proof_limit = area_size;
      binsign_proof_hashing = 0;
      binsign_proof_failed = 0; */
  if (area_size < HEADER_SIZE) return BINSIGN_CHECK_AREA_TOO_SMALL;
  header = Fetch(from, 0, HEADER_SIZE, 0);
  if (header == NULL) return BINSIGN_CHECK_READ_FAILED;
  length = Word(header + BINSIGN_LENGTH_FIELD_OFFSET);
  /* The bound that keeps every later read inside the image and the area. */
  if (length < BINSIGN_SMALLEST_SIGNED_LENGTH || length > area_size) {
    return BINSIGN_CHECK_LENGTH_OUT_OF_RANGE;
  }
  /*@ ghost binsign_proof_limit = length; */
  /* length >= 72, so the marker lies after the first 36 bytes. */
  marker_offset = length - BINSIGN_TRAILER_SIZE;
  bytes = Fetch(from, marker_offset, BINSIGN_MARKER_SIZE, HEADER_SIZE);
  if (bytes == NULL) return BINSIGN_CHECK_READ_FAILED;
  if (Word(bytes) != MARKER_WORD) return BINSIGN_CHECK_UNSIGNED;
  /*@ ghost binsign_proof_hashing = 1; */

  hash->hashed = 0;
  hash->total = marker_offset + BINSIGN_MARKER_SIZE;
  if (HashInit(hash) != 0) return BINSIGN_CHECK_HASH_FAILED;
  if (from->area != NULL) {
    /* In place, marker included: one update, or progress-sized pieces. */
    if (HashUpdate(hash, from->area, hash->total) != 0) return BINSIGN_CHECK_HASH_FAILED;
  } else {
    status = HashThroughBuffer(from, hash, marker_offset);
    if (status != BINSIGN_CHECK_OK) return status;
  }
  bytes =
      Fetch(from, marker_offset + BINSIGN_MARKER_SIZE, BINSIGN_DIGEST_SIZE + BINSIGN_FILL_SIZE, 0);
  if (bytes == NULL) return BINSIGN_CHECK_READ_FAILED;
  /* An engine's finish that reports success without writing the digest
   * leaves the complement of the stored one: never a match. */
  /*@ loop invariant 0 <= i <= BINSIGN_DIGEST_SIZE;
      loop assigns i, digest[0 .. BINSIGN_DIGEST_SIZE - 1];
  */
  for (i = 0; i < BINSIGN_DIGEST_SIZE; ++i) digest[i] = (uint8_t)~bytes[i];
  if (HashFinish(hash, digest) != 0) return BINSIGN_CHECK_HASH_FAILED;
  /* What finish produced, kept for the contract. */
  /*@ ghost
    int k;
    /@ loop invariant 0 <= k <= BINSIGN_DIGEST_SIZE;
       loop invariant \forall integer j; 0 <= j < k ==> binsign_proof_digest[j] == digest[j];
       loop assigns k, binsign_proof_digest[0 .. BINSIGN_DIGEST_SIZE - 1];
    @/
    for (k = 0; k < BINSIGN_DIGEST_SIZE; ++k) binsign_proof_digest[k] = digest[k];
  */
  /*@ assert from->area != \null ==> bytes == from->area + (length - 32); */
  /*@ assert \forall integer j; 0 <= j < 20 ==> binsign_proof_digest[j] == digest[j]; */
  status = Verdict(bytes, digest);
  /*@ ghost binsign_proof_stored = bytes; */
  /*@ assert from->area != \null ==> binsign_proof_stored == from->area + (length - 32); */
  /*@ assert from->area == \null ==> binsign_proof_stored == from->buffer; */
  /*@ assert status == BINSIGN_CHECK_OK ==>
        \forall integer j; 0 <= j < 20 ==> binsign_proof_stored[j] == binsign_proof_digest[j];
  */
  /*@ assert status == BINSIGN_CHECK_OK ==>
        \forall integer j; 20 <= j < 32 ==> binsign_proof_stored[j] == 0;
  */
  if (status == BINSIGN_CHECK_OK && signed_length != NULL) *signed_length = length;
  return status;
}

/* Sets up the SHA-1 and progress from the options and runs the check. An
 * engine that lacks one of its functions is an invalid argument, which
 * comes before a short buffer. */
/*@ predicate length_wanted(binsign_check_options* options) =
      options != \null && options->signed_length != \null;
*/
/*@ requires \valid_read(from);
    requires from->area != \null ==>
             \valid_read(from->area + (0 .. area_size - 1)) && from->buffer == \null;
    requires from->area == \null ==>
             from->read == &binsign_proof_read && \valid(from->buffer + (0 .. from->chunk - 1)) &&
             \separated(from, from->buffer + (0 .. from->chunk - 1));
    requires options_ok(options);
    requires length_wanted(options) ==>
             \separated(options->signed_length, from) &&
             (from->area != \null ==>
                \separated(options->signed_length, from->area + (0 .. area_size - 1))) &&
             (from->area == \null ==>
                \separated(options->signed_length, from->buffer + (0 .. from->chunk - 1)));
    requires from->area != \null ==>
             \separated(from->area + (0 .. area_size - 1), binsign_proof_digest + (0 .. 19));
    ensures in_range: \result == BINSIGN_CHECK_OK ==>
                      72 <= binsign_proof_limit <= area_size &&
                      (length_wanted(options) ==> *options->signed_length == binsign_proof_limit);
    ensures only_on_ok: \result != BINSIGN_CHECK_OK && length_wanted(options) ==>
                        *options->signed_length == \old(*options->signed_length);
*/
static binsign_check_status Start(const source* from, uint32_t area_size,
                                  const binsign_check_options* options) {
  static const binsign_check_options none = {NULL, NULL, NULL, NULL, NULL};
  hasher hash;
  if (options == NULL) options = &none;
  hash.engine = options->sha1;
  if (hash.engine != NULL &&
      (hash.engine->init == NULL || hash.engine->update == NULL || hash.engine->finish == NULL)) {
    return BINSIGN_CHECK_INVALID_ARGUMENT;
  }
  if (from->area == NULL && from->chunk < BINSIGN_CHECK_MIN_BUFFER) {
    return BINSIGN_CHECK_BUFFER_TOO_SMALL;
  }
  hash.progress = options->progress;
  hash.progress_context = options->progress_context;
  return Check(from, area_size, &hash, options->signed_length);
}

/* What the check promises, under the model of the caller's functions in
 * binsign/check.h. */
/*@ requires area == \null || \valid_read((const uint8_t*)area + (0 .. area_size - 1));
    requires options_ok(options);
    requires length_wanted(options) ==>
             \separated(options->signed_length, (const uint8_t*)area + (0 .. area_size - 1));
    requires area != \null ==>
             \separated((const uint8_t*)area + (0 .. area_size - 1), binsign_proof_digest + (0 .. 19));
    ensures in_range: \result == BINSIGN_CHECK_OK ==>
                      72 <= binsign_proof_limit <= area_size &&
                      (length_wanted(options) ==> *options->signed_length == binsign_proof_limit);
    ensures only_on_ok: \result != BINSIGN_CHECK_OK && length_wanted(options) ==>
                        *options->signed_length == \old(*options->signed_length);
*/
binsign_check_status binsign_check_memory_with(const void* area, uint32_t area_size,
                                               const binsign_check_options* options) {
  source from;
  if (area == NULL) return BINSIGN_CHECK_INVALID_ARGUMENT;
  from.area = (const uint8_t*)area;
  from.buffer = NULL;
  return Start(&from, area_size, options);
}

/*@ requires read == \null || read == &binsign_proof_read;
    requires buffer == \null || \valid((uint8_t*)buffer + (0 .. buffer_size - 1));
    requires options_ok(options);
    requires length_wanted(options) && buffer != \null ==>
             \separated(options->signed_length, (uint8_t*)buffer + (0 .. buffer_size - 1));
    ensures in_range: \result == BINSIGN_CHECK_OK ==>
                      72 <= binsign_proof_limit <= area_size &&
                      (length_wanted(options) ==> *options->signed_length == binsign_proof_limit);
    ensures only_on_ok: \result != BINSIGN_CHECK_OK && length_wanted(options) ==>
                        *options->signed_length == \old(*options->signed_length);
*/
binsign_check_status binsign_check_read_with(binsign_read_fn read, void* context,
                                             uint32_t area_size, void* buffer, size_t buffer_size,
                                             const binsign_check_options* options) {
  source from;
  if (read == NULL || buffer == NULL) return BINSIGN_CHECK_INVALID_ARGUMENT;
  from.area = NULL;
  from.read = read;
  from.context = context;
  from.buffer = (uint8_t*)buffer;
  from.chunk = buffer_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)buffer_size;
  return Start(&from, area_size, options);
}

/*@ requires area == \null || \valid_read((const uint8_t*)area + (0 .. area_size - 1));
    requires area != \null ==>
             \separated((const uint8_t*)area + (0 .. area_size - 1), binsign_proof_digest + (0 .. 19));
    ensures \result == BINSIGN_CHECK_OK ==> 72 <= binsign_proof_limit <= area_size;
*/
binsign_check_status binsign_check_memory(const void* area, uint32_t area_size) {
  return binsign_check_memory_with(area, area_size, NULL);
}

/*@ requires read == \null || read == &binsign_proof_read;
    requires buffer == \null || \valid((uint8_t*)buffer + (0 .. buffer_size - 1));
    requires progress == \null || progress == &binsign_proof_progress;
    ensures \result == BINSIGN_CHECK_OK ==> 72 <= binsign_proof_limit <= area_size;
*/
binsign_check_status binsign_check_read(binsign_read_fn read, void* context, uint32_t area_size,
                                        void* buffer, size_t buffer_size,
                                        binsign_progress_fn progress) {
  binsign_check_options options;
  options.sha1 = NULL;
  options.progress = progress;
  options.progress_context = context;
  options.signed_length = NULL;
  options.sha256 = NULL;
  return binsign_check_read_with(read, context, area_size, buffer, buffer_size, &options);
}

