/* SPDX-License-Identifier: MIT */
#include "binsign/check.h"
#include "binsign/format.h"
#include "check_hss.h"
#include "check_sha1.h"
#include "check_sha256.h"
#include "check_source.h"

/* The keyed layout, as binsign-image writes it. */
#define MANIFEST_SIZE 128u
#define FOOTER_SIZE 16u
#define RECORD_HEADER_SIZE 36u
#define MOST_RECORDS 8u
#define IMAGE_MINIMUM 36u
#define ED25519_SIGNATURE_SIZE 64u
#define HEADER_SIZE (BINSIGN_LENGTH_FIELD_OFFSET + BINSIGN_LENGTH_FIELD_SIZE)
/* The footer and the trailer after the records. */
#define TAIL_SIZE (FOOTER_SIZE + BINSIGN_TRAILER_SIZE)
#define PROGRESS_STEP 16384u

typedef binsign_check_source source;

static uint32_t Word(const uint8_t* bytes) {
  return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 |
         (uint32_t)bytes[3] << 24;
}

static uint32_t Half(const uint8_t* bytes) { return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8; }

/* `size` bytes at `offset` (both checked by the caller against the
 * image), copied to `to`: from memory, or read through the caller's
 * buffer, a buffer's worth at a time. Nonzero when the read function
 * failed. */
static int Copy(const source* from, uint32_t offset, uint8_t* to, uint32_t size) {
  uint32_t done = 0, i;
  if (from->area != NULL) {
    for (i = 0; i < size; ++i) to[i] = from->area[offset + i];
    return 0;
  }
  while (done < size) {
    const uint32_t piece = size - done < from->chunk ? size - done : from->chunk;
    if (from->read(from->context, offset + done, from->buffer, piece) != 0) return 1;
    for (i = 0; i < piece; ++i) to[done + i] = from->buffer[i];
    done += piece;
  }
  return 0;
}

/* The two digests of the pass, built in or engines, and the progress. */
typedef struct hashes {
  const binsign_check_options* options;
  int with_sha1;
  uint32_t image_length; /* n: the SHA-256 takes bytes 0 to n - 1 */
  uint32_t hashed;
  uint32_t total;
  binsign_check_sha1 sha1;
  binsign_check_sha256_state sha256;
} hashes;

/* Feeds `size` bytes at image offset `offset` to both digests: the SHA-1
 * all of them, the SHA-256 those below n, its length field as zeros.
 * Nonzero when an engine failed. */
static int Feed(hashes* hash, uint32_t offset, const uint8_t* data, uint32_t size) {
  static const uint8_t zeros[BINSIGN_LENGTH_FIELD_SIZE] = {0};
  const binsign_check_options* options = hash->options;
  while (size > 0) {
    uint32_t piece = options->progress != NULL && size > PROGRESS_STEP ? PROGRESS_STEP : size;
    if (hash->with_sha1) {
      if (options->sha1 != NULL) {
        if (options->sha1->update(options->sha1->context, data, piece) != 0) return 1;
      } else {
        binsign_check_sha1_update(&hash->sha1, data, piece);
      }
    }
    if (offset < hash->image_length) {
      /* The SHA-256's share of the piece, in up to three runs: before the
       * length field, the field as zeros, after it. */
      uint32_t end = hash->image_length - offset < piece ? hash->image_length : offset + piece;
      uint32_t at = offset;
      while (at < end) {
        const uint8_t* run = data + (at - offset);
        uint32_t stop = end;
        if (at < BINSIGN_LENGTH_FIELD_OFFSET && stop > BINSIGN_LENGTH_FIELD_OFFSET) {
          stop = BINSIGN_LENGTH_FIELD_OFFSET;
        } else if (at >= BINSIGN_LENGTH_FIELD_OFFSET && at < HEADER_SIZE) {
          if (stop > HEADER_SIZE) stop = HEADER_SIZE;
          run = zeros + (at - BINSIGN_LENGTH_FIELD_OFFSET);
        }
        if (options->sha256 != NULL) {
          if (options->sha256->update(options->sha256->context, run, stop - at) != 0) return 1;
        } else {
          binsign_check_sha256_update(&hash->sha256, run, stop - at);
        }
        at = stop;
      }
    }
    hash->hashed += piece;
    offset += piece;
    data += piece;
    size -= piece;
    if (options->progress != NULL) {
      options->progress(options->progress_context, hash->hashed, hash->total);
    }
  }
  return 0;
}

/* Feeds bytes `offset` to `end` of the image: in place, or read through
 * the caller's buffer. */
static binsign_check_status FeedRange(const source* from, hashes* hash, uint32_t offset,
                                      uint32_t end) {
  if (from->area != NULL) {
    return Feed(hash, offset, from->area + offset, end - offset) != 0 ? BINSIGN_CHECK_HASH_FAILED
                                                                      : BINSIGN_CHECK_OK;
  }
  while (offset < end) {
    const uint32_t size = end - offset < from->chunk ? end - offset : from->chunk;
    if (from->read(from->context, offset, from->buffer, size) != 0) {
      return BINSIGN_CHECK_READ_FAILED;
    }
    if (Feed(hash, offset, from->buffer, size) != 0) return BINSIGN_CHECK_HASH_FAILED;
    offset += size;
  }
  return BINSIGN_CHECK_OK;
}

/* The pass: image' for both digests, then for the SHA-1 alone the
 * manifest, the records and footer, and the marker. The first 36 bytes,
 * the manifest and the marker come from the check's own copies, so that
 * a byte of image' and of the manifest is read from the flash once. */
static binsign_check_status Pass(const source* from, hashes* hash, const uint8_t header[36],
                                 const uint8_t manifest[MANIFEST_SIZE], uint32_t length) {
  static const uint8_t marker[BINSIGN_MARKER_SIZE] = {BINSIGN_MARKER_0, BINSIGN_MARKER_1,
                                                      BINSIGN_MARKER_2, BINSIGN_MARKER_3};
  const uint32_t image_length = hash->image_length;
  binsign_check_status status;
  if (Feed(hash, 0, header, HEADER_SIZE) != 0) return BINSIGN_CHECK_HASH_FAILED;
  status = FeedRange(from, hash, HEADER_SIZE, image_length);
  if (status != BINSIGN_CHECK_OK || !hash->with_sha1) return status;
  if (Feed(hash, image_length, manifest, MANIFEST_SIZE) != 0) return BINSIGN_CHECK_HASH_FAILED;
  status = FeedRange(from, hash, image_length + MANIFEST_SIZE, length - BINSIGN_TRAILER_SIZE);
  if (status != BINSIGN_CHECK_OK) return status;
  if (Feed(hash, length - BINSIGN_TRAILER_SIZE, marker, BINSIGN_MARKER_SIZE) != 0) {
    return BINSIGN_CHECK_HASH_FAILED;
  }
  return BINSIGN_CHECK_OK;
}

/* What the walk over the records found. */
typedef struct verdicts {
  uint32_t algorithms; /* bit a: a record of algorithm a verified */
  uint32_t types;      /* the image types the verifying keys may sign */
  size_t first_key;
} verdicts;

/* An HSS signature's bytes, read where its record holds them. */
typedef struct record_bytes {
  const source* from;
  uint32_t offset;
} record_bytes;

static int ReadRecord(const void* context, uint32_t offset, uint8_t* to, uint32_t size) {
  const record_bytes* record = (const record_bytes*)context;
  return Copy(record->from, record->offset + offset, to, size);
}

/* Verifies the record's signature of `length` bytes at `offset` with the
 * store's key: 0 valid, 1 not, 2 a failed read. */
static int VerifyRecord(const source* from, uint32_t offset, uint32_t algorithm, uint32_t length,
                        const binsign_check_key* entry, const uint8_t manifest[MANIFEST_SIZE]) {
  if (algorithm == BINSIGN_CHECK_ED25519) {
    uint8_t signature[ED25519_SIGNATURE_SIZE];
    if (length != ED25519_SIGNATURE_SIZE) return 1;
    if (Copy(from, offset, signature, ED25519_SIGNATURE_SIZE) != 0) return 2;
    return binsign_check_ed25519_verify(signature, entry->public_key, manifest, MANIFEST_SIZE) == 0
               ? 0
               : 1;
  } else {
#ifdef BINSIGN_CHECK_NO_HSS
    /* Left out of this build: an HSS record never verifies. */
    (void)ReadRecord;
    return 1;
#else
    record_bytes record;
    int verdict;
    record.from = from;
    record.offset = offset;
    verdict = binsign_check_hss_verify_read(ReadRecord, &record, length, entry->public_key,
                                            manifest, MANIFEST_SIZE);
    return verdict == BINSIGN_HSS_VALID ? 0 : verdict == BINSIGN_HSS_INVALID ? 1 : 2;
#endif
  }
}

/* Walks the `count` records in the S bytes at `offset`, each within what
 * is left; verifies each Ed25519 or HSS record whose key id names a key of
 * the store that is not revoked, over the manifest's copy. */
static binsign_check_status Records(const source* from, uint32_t offset, uint32_t size,
                                    uint32_t count, const binsign_check_policy* policy,
                                    const uint8_t manifest[MANIFEST_SIZE], verdicts* found) {
  uint8_t header[RECORD_HEADER_SIZE];
  uint32_t record;
  for (record = 0; record < count; ++record) {
    uint32_t algorithm, length;
    size_t key;
    if (size < RECORD_HEADER_SIZE) return BINSIGN_CHECK_BLOCK_MALFORMED;
    if (Copy(from, offset, header, RECORD_HEADER_SIZE) != 0) return BINSIGN_CHECK_READ_FAILED;
    algorithm = Half(header);
    length = Half(header + 2);
    if (length % 4u != 0 || length > size - RECORD_HEADER_SIZE) {
      return BINSIGN_CHECK_BLOCK_MALFORMED;
    }
    for (key = 0; (algorithm == BINSIGN_CHECK_ED25519 || algorithm == BINSIGN_CHECK_HSS) &&
                  key < policy->key_count;
         ++key) {
      const binsign_check_key* entry = &policy->keys[key];
      unsigned i, differs = 0;
      int verdict;
      if (entry->algorithm != algorithm) continue;
      for (i = 0; i < 32; ++i) differs |= entry->key_id[i] ^ header[4 + i];
      if (differs != 0) continue;
      if (policy->revoked != NULL && policy->revoked(policy->revoked_context, key) != 0) continue;
      verdict = VerifyRecord(from, offset + RECORD_HEADER_SIZE, algorithm, length, entry, manifest);
      if (verdict == 2) return BINSIGN_CHECK_READ_FAILED;
      if (verdict == 0) {
        if (found->algorithms == 0) found->first_key = key;
        found->algorithms |= 1u << algorithm;
        found->types |= entry->image_types;
      }
      break; /* a key id names one key */
    }
    offset += RECORD_HEADER_SIZE + length;
    size -= RECORD_HEADER_SIZE + length;
  }
  return size == 0 ? BINSIGN_CHECK_OK : BINSIGN_CHECK_BLOCK_MALFORMED;
}

/* The manifest's own rules, for an image' of `image_length` bytes. */
static int ManifestHolds(const uint8_t manifest[MANIFEST_SIZE], uint32_t image_length) {
  unsigned i;
  uint8_t reserved = 0;
  for (i = 80; i < MANIFEST_SIZE; ++i) reserved |= manifest[i];
  return manifest[0] == 'B' && manifest[1] == 'S' && manifest[2] == 'M' && manifest[3] == '1' &&
         Word(manifest + 4) == image_length && Word(manifest + 8) == 1u &&
         Word(manifest + 12) == 0 && Word(manifest + 48) <= 31u && reserved == 0;
}

#ifdef __GNUC__
#define BINSIGN_OUT_OF_LINE __attribute__((noinline))
#else
#define BINSIGN_OUT_OF_LINE
#endif

/* The pass and its verdicts: the trailer's SHA-1 (unless keyed only) and
 * image's SHA-256 against the manifest's. Apart from the signatures'
 * check, so that the hashes' states and the verifier's tables are never
 * on the stack together. */
BINSIGN_OUT_OF_LINE static binsign_check_status Digests(
    const source* from, const binsign_check_policy* policy, const binsign_check_options* options,
    const uint8_t header[HEADER_SIZE], const uint8_t trailer[BINSIGN_TRAILER_SIZE],
    const uint8_t manifest[MANIFEST_SIZE], uint32_t image_length, uint32_t length) {
  uint8_t digest[32];
  hashes hash;
  binsign_check_status status;
  uint8_t differs = 0;
  uint32_t i;
  hash.options = options;
#ifdef BINSIGN_CHECK_NO_SHA1
  hash.with_sha1 = 0;
#else
  hash.with_sha1 = !policy->keyed_only;
#endif
  hash.image_length = image_length;
  hash.hashed = 0;
  hash.total = hash.with_sha1 ? length - BINSIGN_TRAILER_SIZE + BINSIGN_MARKER_SIZE : image_length;
  if (hash.with_sha1) {
    if (options->sha1 != NULL) {
      if (options->sha1->init(options->sha1->context) != 0) return BINSIGN_CHECK_HASH_FAILED;
    } else {
      binsign_check_sha1_init(&hash.sha1);
    }
  }
  if (options->sha256 != NULL) {
    if (options->sha256->init(options->sha256->context) != 0) return BINSIGN_CHECK_HASH_FAILED;
  } else {
    binsign_check_sha256_init(&hash.sha256);
  }
  status = Pass(from, &hash, header, manifest, length);
  if (status != BINSIGN_CHECK_OK) return status;
  if (hash.with_sha1) {
    /* An engine that reports success without writing cannot give OK. */
    for (i = 0; i < BINSIGN_DIGEST_SIZE; ++i) digest[i] = (uint8_t)~trailer[4 + i];
    if (options->sha1 != NULL) {
      if (options->sha1->finish(options->sha1->context, digest) != 0) {
        return BINSIGN_CHECK_HASH_FAILED;
      }
    } else {
      binsign_check_sha1_finish(&hash.sha1, digest);
    }
    for (i = 0; i < BINSIGN_FILL_SIZE; ++i) differs |= trailer[24 + i];
    if (differs != 0) return BINSIGN_CHECK_FILL_NOT_ZERO;
    for (i = 0; i < BINSIGN_DIGEST_SIZE; ++i) differs |= digest[i] ^ trailer[4 + i];
    if (differs != 0) return BINSIGN_CHECK_DIGEST_MISMATCH;
  } else {
    for (i = 0; i < BINSIGN_FILL_SIZE; ++i) differs |= trailer[24 + i];
    if (differs != 0) return BINSIGN_CHECK_FILL_NOT_ZERO;
  }
  for (i = 0; i < 32; ++i) digest[i] = (uint8_t)~manifest[16 + i];
  if (options->sha256 != NULL) {
    if (options->sha256->finish(options->sha256->context, digest) != 0) {
      return BINSIGN_CHECK_HASH_FAILED;
    }
  } else {
    binsign_check_sha256_finish(&hash.sha256, digest);
  }
  for (i = 0; i < 32; ++i) differs |= digest[i] ^ manifest[16 + i];
  if (differs != 0) return BINSIGN_CHECK_IMAGE_DIGEST_MISMATCH;

  return BINSIGN_CHECK_OK;
}

static binsign_check_status Check(const source* from, uint32_t area_size,
                                  const binsign_check_policy* policy,
                                  const binsign_check_options* options,
                                  binsign_check_manifest* out) {
  uint8_t header[HEADER_SIZE];
  uint8_t trailer[BINSIGN_TRAILER_SIZE];
  uint8_t footer[FOOTER_SIZE];
  uint8_t manifest[MANIFEST_SIZE];
  verdicts found = {0, 0, 0};
  uint32_t length, records_size, count, footer_at, image_length, i;
  binsign_check_status status;
  uint8_t differs = 0;

  if (area_size < HEADER_SIZE) return BINSIGN_CHECK_AREA_TOO_SMALL;
  if (Copy(from, 0, header, HEADER_SIZE) != 0) return BINSIGN_CHECK_READ_FAILED;
  length = Word(header + BINSIGN_LENGTH_FIELD_OFFSET);
  if (length < BINSIGN_SMALLEST_SIGNED_LENGTH || length > area_size) {
    return BINSIGN_CHECK_LENGTH_OUT_OF_RANGE;
  }
  if (Copy(from, length - BINSIGN_TRAILER_SIZE, trailer, BINSIGN_TRAILER_SIZE) != 0) {
    return BINSIGN_CHECK_READ_FAILED;
  }
  if (trailer[0] != BINSIGN_MARKER_0 || trailer[1] != BINSIGN_MARKER_1 ||
      trailer[2] != BINSIGN_MARKER_2 || trailer[3] != BINSIGN_MARKER_3) {
    return BINSIGN_CHECK_UNSIGNED;
  }

  /* The footer, and every bound that keeps the walk inside the block:
   * L - 52 - S - 128 >= 36, compared without wrapping. */
  if (length < TAIL_SIZE + MANIFEST_SIZE + IMAGE_MINIMUM) return BINSIGN_CHECK_NO_KEYED_BLOCK;
  footer_at = length - TAIL_SIZE;
  if (Copy(from, footer_at, footer, FOOTER_SIZE) != 0) return BINSIGN_CHECK_READ_FAILED;
  if (footer[0] != 'B' || footer[1] != 'S' || footer[2] != 'F' || footer[3] != '1') {
    return BINSIGN_CHECK_NO_KEYED_BLOCK;
  }
  records_size = Word(footer + 8);
  count = Word(footer + 12);
  if (Word(footer + 4) != MANIFEST_SIZE || count < 1 || count > MOST_RECORDS ||
      records_size > footer_at - MANIFEST_SIZE - IMAGE_MINIMUM) {
    return BINSIGN_CHECK_BLOCK_MALFORMED;
  }
  image_length = footer_at - records_size - MANIFEST_SIZE;

  /* The signatures over the manifest's copy, before a byte of it is
   * believed. */
  if (Copy(from, image_length, manifest, MANIFEST_SIZE) != 0) return BINSIGN_CHECK_READ_FAILED;
  status =
      Records(from, image_length + MANIFEST_SIZE, records_size, count, policy, manifest, &found);
  if (status != BINSIGN_CHECK_OK) return status;
  if (found.algorithms == 0) return BINSIGN_CHECK_NO_VALID_SIGNATURE;
  if (!ManifestHolds(manifest, image_length)) return BINSIGN_CHECK_MANIFEST_INVALID;

  status = Digests(from, policy, options, header, trailer, manifest, image_length, length);
  if (status != BINSIGN_CHECK_OK) return status;

  /* The policy, on the authenticated fields. */
  if ((found.types >> Word(manifest + 48) & 1u) == 0) return BINSIGN_CHECK_TYPE_NOT_ALLOWED;
  if (Word(manifest + 52) < policy->minimum_counter) return BINSIGN_CHECK_ROLLBACK;
  if (policy->device_class != NULL) {
    for (i = 0; i < 16; ++i) differs |= policy->device_class[i] ^ manifest[56 + i];
    if (differs != 0) return BINSIGN_CHECK_WRONG_DEVICE_CLASS;
  }
  if ((policy->required_algorithms & ~found.algorithms) != 0) {
    return BINSIGN_CHECK_REQUIRED_ALGORITHM_MISSING;
  }
  if (out != NULL) {
    out->image_length = image_length;
    out->image_type = Word(manifest + 48);
    out->security_counter = Word(manifest + 52);
    for (i = 0; i < 4; ++i) out->version[i] = (uint16_t)Half(manifest + 72 + 2 * i);
    for (i = 0; i < 16; ++i) out->device_class[i] = manifest[56 + i];
    out->key_index = found.first_key;
    out->verified_algorithms = found.algorithms;
  }
  if (options->signed_length != NULL) *options->signed_length = length;
  return BINSIGN_CHECK_OK;
}

static binsign_check_status Start(const source* from, uint32_t area_size,
                                  const binsign_check_policy* policy,
                                  const binsign_check_options* options,
                                  binsign_check_manifest* manifest) {
  static const binsign_check_options none = {NULL, NULL, NULL, NULL, NULL};
  if (options == NULL) options = &none;
  if (policy == NULL || (policy->keys == NULL && policy->key_count != 0)) {
    return BINSIGN_CHECK_INVALID_ARGUMENT;
  }
  if ((options->sha1 != NULL && (options->sha1->init == NULL || options->sha1->update == NULL ||
                                 options->sha1->finish == NULL)) ||
      (options->sha256 != NULL &&
       (options->sha256->init == NULL || options->sha256->update == NULL ||
        options->sha256->finish == NULL))) {
    return BINSIGN_CHECK_INVALID_ARGUMENT;
  }
  if (from->area == NULL && from->chunk < BINSIGN_CHECK_MIN_BUFFER) {
    return BINSIGN_CHECK_BUFFER_TOO_SMALL;
  }
  return Check(from, area_size, policy, options, manifest);
}

binsign_check_status binsign_check_keyed_memory(const void* area, uint32_t area_size,
                                                const binsign_check_policy* policy,
                                                const binsign_check_options* options,
                                                binsign_check_manifest* manifest) {
  source from;
  if (area == NULL) return BINSIGN_CHECK_INVALID_ARGUMENT;
  from.area = (const uint8_t*)area;
  from.read = NULL;
  from.context = NULL;
  from.buffer = NULL;
  from.chunk = 0;
  return Start(&from, area_size, policy, options, manifest);
}

binsign_check_status binsign_check_keyed_read(binsign_read_fn read, void* context,
                                              uint32_t area_size, void* buffer, size_t buffer_size,
                                              const binsign_check_policy* policy,
                                              const binsign_check_options* options,
                                              binsign_check_manifest* manifest) {
  source from;
  if (read == NULL || buffer == NULL) return BINSIGN_CHECK_INVALID_ARGUMENT;
  from.area = NULL;
  from.read = read;
  from.context = context;
  from.buffer = (uint8_t*)buffer;
  from.chunk = buffer_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)buffer_size;
  return Start(&from, area_size, policy, options, manifest);
}
