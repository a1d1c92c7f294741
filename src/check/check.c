/* SPDX-License-Identifier: MIT */
#include "binsign/check.h"

#include "binsign/format.h"
#include "check_sha1.h"

/* Where the image's bytes come from: memory the check reads in place, or a
 * read function that fills the caller's buffer, `chunk` bytes at most. */
typedef struct source {
  const uint8_t* area;
  binsign_read_fn read;
  void* context;
  uint8_t* buffer;
  uint32_t chunk;
} source;

/* The `size` bytes at `offset`, or NULL when they cannot be read. */
static const uint8_t* Fetch(const source* from, uint32_t offset, uint32_t size) {
  if (from->area != NULL) return from->area + offset;
  return from->read(from->context, offset, from->buffer, size) == 0 ? from->buffer : NULL;
}

/* Reads every byte of [0, L) exactly once, in this order: the first 36
 * (length field), the marker, the bytes between them, the digest and fill.
 * The marker is held here and hashed in its place. */
static binsign_check_status Check(const source* from, uint32_t area_size,
                                  binsign_progress_fn progress) {
  binsign_check_sha1 sha1;
  uint8_t marker[BINSIGN_MARKER_SIZE];
  uint8_t digest[BINSIGN_DIGEST_SIZE];
  uint8_t digest_differs = 0;
  uint8_t fill_differs = 0;
  uint32_t length, marker_offset, offset, i;
  const uint8_t* bytes;

  if (area_size < BINSIGN_LENGTH_FIELD_OFFSET + BINSIGN_LENGTH_FIELD_SIZE) {
    return BINSIGN_CHECK_AREA_TOO_SMALL;
  }
  bytes = Fetch(from, 0, BINSIGN_LENGTH_FIELD_OFFSET + BINSIGN_LENGTH_FIELD_SIZE);
  if (bytes == NULL) return BINSIGN_CHECK_READ_FAILED;
  length = 0;
  for (i = BINSIGN_LENGTH_FIELD_SIZE; i-- > 0;) {
    length = length << 8 | bytes[BINSIGN_LENGTH_FIELD_OFFSET + i];
  }
  /* The bound that keeps every later read inside the image and the area. */
  if (length < BINSIGN_SMALLEST_SIGNED_LENGTH || length > area_size) {
    return BINSIGN_CHECK_LENGTH_OUT_OF_RANGE;
  }
  binsign_check_sha1_init(&sha1);
  binsign_check_sha1_update(&sha1, bytes, BINSIGN_LENGTH_FIELD_OFFSET + BINSIGN_LENGTH_FIELD_SIZE);

  /* length >= 72, so the marker lies after the first 36 bytes. */
  marker_offset = length - BINSIGN_TRAILER_SIZE;
  bytes = Fetch(from, marker_offset, BINSIGN_MARKER_SIZE);
  if (bytes == NULL) return BINSIGN_CHECK_READ_FAILED;
  for (i = 0; i < BINSIGN_MARKER_SIZE; ++i) marker[i] = bytes[i];
  if (marker[0] != BINSIGN_MARKER_0 || marker[1] != BINSIGN_MARKER_1 ||
      marker[2] != BINSIGN_MARKER_2 || marker[3] != BINSIGN_MARKER_3) {
    return BINSIGN_CHECK_UNSIGNED;
  }

  offset = BINSIGN_LENGTH_FIELD_OFFSET + BINSIGN_LENGTH_FIELD_SIZE;
  while (offset < marker_offset) {
    const uint32_t size =
        marker_offset - offset < from->chunk ? marker_offset - offset : from->chunk;
    bytes = Fetch(from, offset, size);
    if (bytes == NULL) return BINSIGN_CHECK_READ_FAILED;
    binsign_check_sha1_update(&sha1, bytes, size);
    offset += size;
    if (progress != NULL) progress(from->context, offset, marker_offset + BINSIGN_MARKER_SIZE);
  }
  binsign_check_sha1_update(&sha1, marker, BINSIGN_MARKER_SIZE);
  binsign_check_sha1_finish(&sha1, digest);
  if (progress != NULL) {
    progress(from->context, marker_offset + BINSIGN_MARKER_SIZE,
             marker_offset + BINSIGN_MARKER_SIZE);
  }

  bytes = Fetch(from, marker_offset + BINSIGN_MARKER_SIZE, BINSIGN_DIGEST_SIZE + BINSIGN_FILL_SIZE);
  if (bytes == NULL) return BINSIGN_CHECK_READ_FAILED;
  /* Every byte is compared, with no exit at the first difference. */
  for (i = 0; i < BINSIGN_DIGEST_SIZE; ++i) digest_differs |= (uint8_t)(bytes[i] ^ digest[i]);
  for (i = 0; i < BINSIGN_FILL_SIZE; ++i) fill_differs |= bytes[BINSIGN_DIGEST_SIZE + i];
  if (fill_differs != 0) return BINSIGN_CHECK_FILL_NOT_ZERO;
  if (digest_differs != 0) return BINSIGN_CHECK_DIGEST_MISMATCH;
  return BINSIGN_CHECK_OK;
}

binsign_check_status binsign_check_memory(const void* area, uint32_t area_size) {
  source from;
  if (area == NULL) return BINSIGN_CHECK_INVALID_ARGUMENT;
  from.area = (const uint8_t*)area;
  from.read = NULL;
  from.context = NULL;
  from.buffer = NULL;
  from.chunk = 0xFFFFFFFFu;
  return Check(&from, area_size, NULL);
}

binsign_check_status binsign_check_read(binsign_read_fn read, void* context, uint32_t area_size,
                                        void* buffer, size_t buffer_size,
                                        binsign_progress_fn progress) {
  source from;
  if (read == NULL || buffer == NULL) return BINSIGN_CHECK_INVALID_ARGUMENT;
  if (buffer_size < BINSIGN_CHECK_MIN_BUFFER) return BINSIGN_CHECK_BUFFER_TOO_SMALL;
  from.area = NULL;
  from.read = read;
  from.context = context;
  from.buffer = (uint8_t*)buffer;
  from.chunk = buffer_size > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)buffer_size;
  return Check(&from, area_size, progress);
}

const char* binsign_check_status_name(binsign_check_status status) {
  switch (status) {
    case BINSIGN_CHECK_OK:
      return "ok";
    case BINSIGN_CHECK_AREA_TOO_SMALL:
      return "area too small";
    case BINSIGN_CHECK_LENGTH_OUT_OF_RANGE:
      return "length out of range";
    case BINSIGN_CHECK_UNSIGNED:
      return "unsigned";
    case BINSIGN_CHECK_DIGEST_MISMATCH:
      return "digest mismatch";
    case BINSIGN_CHECK_FILL_NOT_ZERO:
      return "fill not zero";
    case BINSIGN_CHECK_READ_FAILED:
      return "read failed";
    case BINSIGN_CHECK_BUFFER_TOO_SMALL:
      return "buffer too small";
    case BINSIGN_CHECK_INVALID_ARGUMENT:
      return "invalid argument";
  }
  return "unknown status";
}
