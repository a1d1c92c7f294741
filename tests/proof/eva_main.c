/* SPDX-License-Identifier: MIT */
/* The check library's every entry point under Frama-C's EVA, over every
 * input within the bounds below: any area bytes, any read status and read
 * bytes, a hash engine that fails at any call or writes no digest, no
 * options or every mix of them, NULL arguments. EVA reports any run-time
 * error it cannot rule out as an alarm; the stubs below add the library's
 * promises to its callers as assertions, which count as alarms too when
 * they cannot be shown.
 *
 * EVA is exact only where values are: an area size and a signed length
 * known to the analysis give one path, while one analysis over a range of
 * lengths loses the link between a pointer and the size left after it and
 * reports alarms that no input can cause. So every signed length L gets a
 * call of its own, with the length field set to L: in memory in an area of
 * exactly L bytes at the end of the store (a read at or beyond L is an
 * alarm) and in any area up to MEMORY_MAX, through a read function in an
 * area of any size from L up; the lengths the check refuses get calls of
 * their own, for every area size. Together these cover every length field for areas up to
 * MEMORY_MAX (memory) and READ_MAX (read function) bytes, and every
 * buffer size up to BUFFER_MAX. */
#include <__fc_builtin.h>
#include <stddef.h>
#include <stdint.h>

#include "binsign/check.h"

#ifndef MEMORY_MAX
#define MEMORY_MAX 256u
#endif
#ifndef READ_MAX
#define READ_MAX 128u
#endif
#ifndef BUFFER_MAX
#define BUFFER_MAX 72u
#endif
#define HEADER 36u
#define SMALLEST 72u

#define STORE_SIZE (MEMORY_MAX > READ_MAX ? MEMORY_MAX : READ_MAX)

/* The area's bytes, any values, at the end of the store: an area of `size`
 * bytes starts `size` bytes before its end, so a read past it is one past
 * the store. The length field, when there is one, is set by the caller. */
static uint8_t store[STORE_SIZE];
static uint8_t* area;
static uint8_t buffer_store[BUFFER_MAX];

static void Area(uint32_t size) {
  area = store + (STORE_SIZE - size);
  Frama_C_make_unknown((char*)area, size);
}

static void SetLength(uint32_t length) {
  area[32] = (uint8_t)length;
  area[33] = (uint8_t)(length >> 8);
  area[34] = (uint8_t)(length >> 16);
  area[35] = (uint8_t)(length >> 24);
}

/* Length fields above `size`, as the analysis can keep them apart: the
 * field's bytes above byte `k` those of `size`, byte `k` above size's, the
 * bytes below it any (a range over the whole field would be split into
 * ranges of its bytes, and the link between them lost). False when no
 * field has that form. */
static int SetLengthAbove(uint32_t size, unsigned k) {
  const uint32_t own = size >> 8 * k & 0xFFu;
  unsigned i;
  if (own == 0xFFu) return 0;
  for (i = 0; i < 4; ++i) {
    if (i > k) area[32 + i] = (uint8_t)(size >> 8 * i);
    if (i == k) area[32 + i] = (uint8_t)Frama_C_unsigned_int_interval(own + 1, 0xFFu);
    if (i < k) area[32 + i] = (uint8_t)Frama_C_unsigned_int_interval(0, 0xFFu);
  }
  return 1;
}

/* The caller's functions are the ones the library's proof takes as its
 * model, with these bodies: the analysis checks their contracts at every
 * call too. */

/* A flash behind a read function: reads inside the first `limit` bytes,
 * each byte at most once, at most `buffer_size` bytes at a time, into the
 * caller's buffer; any of them may fail. */
typedef struct flash {
  uint32_t limit;
  size_t buffer_size;
  uint8_t read[READ_MAX];
} flash;

int binsign_proof_read(void* context, uint32_t offset, void* buffer, size_t size) {
  flash* from = (flash*)context;
  size_t i;
  /*@ assert read_inside: offset <= from->limit && size <= from->limit - offset; */
  /*@ assert read_fits: size <= from->buffer_size; */
  /*@ assert read_into_buffer: \valid((uint8_t*)buffer + (0 .. size - 1)); */
  for (i = 0; i < size; ++i) {
    /*@ assert read_once: from->read[offset + i] == 0; */
    from->read[offset + i] = 1;
    ((uint8_t*)buffer)[i] = area[offset + i];
  }
  return Frama_C_interval(0, 1);
}

/* A hash engine that may fail at any call, and whose finish may write no
 * digest. No call may follow a failed one. */
static int engine_failed;

static int Fails(void) {
  /*@ assert no_call_after_failure: engine_failed == 0; */
  if (Frama_C_interval(0, 1)) {
    engine_failed = 1;
    /*@ ghost binsign_proof_failed = 1; */
    return 1;
  }
  return 0;
}

int binsign_proof_init(void* context) {
  (void)context;
  return Fails();
}

int binsign_proof_update(void* context, const void* data, size_t size) {
  (void)context;
  /*@ assert update_reads_valid: \valid_read((const uint8_t*)data + (0 .. size - 1)); */
  if (size > 0) {
    volatile uint8_t last = ((const uint8_t*)data)[size - 1];
    (void)last;
  }
  return Fails();
}

int binsign_proof_finish(void* context, uint8_t digest[20]) {
  (void)context;
  if (Frama_C_interval(0, 1)) Frama_C_make_unknown((char*)digest, 20);
  return Fails();
}

void binsign_proof_progress(void* context, uint32_t hashed, uint32_t total) {
  (void)context;
  /*@ assert progress_in_order: hashed <= total; */
}

static const binsign_check_sha1_ops engine = {binsign_proof_init, binsign_proof_update, binsign_proof_finish, NULL};

#define SENTINEL 0xA5A5A5A5u

/* One call with options; the signed length is written on OK only. */
static binsign_check_status MemoryWith(uint32_t area_size, binsign_check_options* options) {
  uint32_t signed_length = SENTINEL;
  uint32_t* const asked = options->signed_length;
  binsign_check_status status;
  if (asked != NULL) options->signed_length = &signed_length;
  engine_failed = 0;
  status = binsign_check_memory_with(area, area_size, options);
  options->signed_length = asked;
  /*@ assert length_only_on_ok: status != BINSIGN_CHECK_OK ==> signed_length == SENTINEL; */
  return status;
}

/* Every mix of options: engine or built-in SHA-1, progress or none, the
 * signed length asked for or not; then the plain call. */
static void MemoryCalls(uint32_t area_size) {
  static uint32_t unused;
  unsigned mix;
  /*@ loop unroll 8; */
  for (mix = 0; mix < 8; ++mix) {
    binsign_check_options options;
    options.sha1 = mix & 1u ? &engine : NULL;
    options.progress = mix & 2u ? binsign_proof_progress : NULL;
    options.progress_context = NULL;
    options.signed_length = mix & 4u ? &unused : NULL;
    MemoryWith(area_size, &options);
  }
  binsign_check_memory_with(area, area_size, NULL);
  binsign_check_memory(area, area_size);
}

/* A signed image of `length` bytes, any bytes but one fill byte not zero:
 * never OK, whatever the engine's digest. */
static void DamagedFill(uint32_t length) {
  unsigned k;
  /*@ loop unroll 12; */
  for (k = 0; k < 12; ++k) {
    binsign_check_options options = {&engine, NULL, NULL, NULL};
    binsign_check_status status;
    Area(length);
    SetLength(length);
    area[length - 12 + k] = (uint8_t)Frama_C_unsigned_int_interval(1, 0xFFu);
    status = MemoryWith(length, &options);
    /*@ assert fill_checked: status != BINSIGN_CHECK_OK; */
  }
}

/* Through a read function with an engine and the signed length asked for:
 * written on OK only. */
static void ReadWithEngine(flash* from, uint32_t area_size, uint8_t* buffer, size_t buffer_size) {
  binsign_check_options options = {&engine, NULL, NULL, NULL};
  uint32_t signed_length = SENTINEL;
  binsign_check_status status;
  size_t i;
  /*@ loop unroll READ_MAX; */
  for (i = 0; i < READ_MAX; ++i) from->read[i] = 0;
  options.signed_length = &signed_length;
  engine_failed = 0;
  status = binsign_check_read_with(binsign_proof_read, from, area_size, buffer, buffer_size, &options);
  /*@ assert length_only_on_ok: status != BINSIGN_CHECK_OK ==> signed_length == SENTINEL; */
}

/* The read function's calls: plain with progress, and with an engine and
 * the signed length. `limit` is what may be read; the buffer has
 * `buffer_size` bytes and is the last `valid` bytes of the store (so for a
 * size known exactly, a write past it is a write past the store). */
static void ReadCalls(uint32_t area_size, uint32_t limit, size_t buffer_size, size_t valid) {
  uint8_t* const buffer = buffer_store + (BUFFER_MAX - valid);
  flash from;
  size_t i;
  /*@ loop unroll READ_MAX; */
  for (i = 0; i < READ_MAX; ++i) from.read[i] = 0;
  from.limit = limit;
  from.buffer_size = buffer_size;
  binsign_check_read(binsign_proof_read, &from, area_size, buffer, buffer_size, binsign_proof_progress);
  ReadWithEngine(&from, area_size, buffer, buffer_size);
}

/* A signed image of `length` bytes, any bytes but one marker byte set to
 * each value other than its own: never OK. */
static void DamagedMarker(uint32_t length) {
  static const uint8_t marker[4] = {0x00, 0x44, 0x4E, 0x45};
  unsigned k, value;
  /*@ loop unroll 4; */
  for (k = 0; k < 4; ++k) {
    /*@ loop unroll 256; */
    for (value = 0; value < 256; ++value) {
      binsign_check_status status;
      unsigned i;
      if (value == marker[k]) continue;
      Area(length);
      SetLength(length);
      /*@ loop unroll 4; */
      for (i = 0; i < 4; ++i) area[length - 36 + i] = i == k ? (uint8_t)value : marker[i];
      status = binsign_check_memory(area, length);
      /*@ assert marker_checked: status != BINSIGN_CHECK_OK; */
    }
  }
}

static void Memory(void) {
  uint32_t length, size;
  /* Too small for the length field: nothing may be read. */
  Area(HEADER - 1);
  MemoryCalls(Frama_C_unsigned_int_interval(0, HEADER - 1));
  /* Refused lengths: below 72 in any area, beyond the area in each. */
  Area(MEMORY_MAX);
  SetLength(Frama_C_unsigned_int_interval(0, SMALLEST - 1));
  MemoryCalls(Frama_C_unsigned_int_interval(HEADER, MEMORY_MAX));
  /*@ loop unroll MEMORY_MAX; */
  for (size = HEADER; size <= MEMORY_MAX; ++size) {
    unsigned k;
    /*@ loop unroll 4; */
    for (k = 0; k < 4; ++k) {
      Area(size);
      if (SetLengthAbove(size, k)) MemoryCalls(size);
    }
  }
  /* Every signed length: in an area of L bytes, which ends where the
   * store does (a read at or beyond L is a read past the store), and in
   * any larger one. */
  /*@ loop unroll MEMORY_MAX; */
  for (length = SMALLEST; length <= MEMORY_MAX; ++length) {
    Area(length);
    SetLength(length);
    MemoryCalls(length);
    Area(MEMORY_MAX);
    SetLength(length);
    MemoryCalls(Frama_C_unsigned_int_interval(length, MEMORY_MAX));
  }
  DamagedFill(SMALLEST);
  DamagedFill(MEMORY_MAX);
  DamagedMarker(SMALLEST);
  DamagedMarker(MEMORY_MAX);
  binsign_check_memory(NULL, Frama_C_unsigned_int_interval(0, 0xFFFFFFFFu));
}

static void ReadMode(void) {
  const uint32_t any_size = Frama_C_unsigned_int_interval(0, 0xFFFFFFFFu);
  /* Refused before a byte is read or hashed, a buffer's exact size makes
   * no difference: the sizes are ranges here. */
  const size_t small = Frama_C_size_t_interval(0, BINSIGN_CHECK_MIN_BUFFER - 1);
  const size_t large = Frama_C_size_t_interval(BINSIGN_CHECK_MIN_BUFFER, BUFFER_MAX);
  uint32_t length, size;
  size_t buffer_size;
  Area(READ_MAX);
  ReadCalls(any_size, 0, small, BUFFER_MAX);
  ReadCalls(Frama_C_unsigned_int_interval(0, HEADER - 1), 0, large, BUFFER_MAX);
  SetLength(Frama_C_unsigned_int_interval(0, SMALLEST - 1));
  ReadCalls(Frama_C_unsigned_int_interval(HEADER, 0xFFFFFFFFu), HEADER, large, BUFFER_MAX);
  /*@ loop unroll READ_MAX; */
  for (size = HEADER; size <= READ_MAX; ++size) {
    unsigned k;
    /*@ loop unroll 4; */
    for (k = 0; k < 4; ++k) {
      if (SetLengthAbove(size, k)) ReadCalls(size, HEADER, large, BUFFER_MAX);
    }
  }
  /* Every signed length through every buffer size. */
  /*@ loop unroll BUFFER_MAX; */
  for (buffer_size = BINSIGN_CHECK_MIN_BUFFER; buffer_size <= BUFFER_MAX; ++buffer_size) {
    /*@ loop unroll READ_MAX; */
    for (length = SMALLEST; length <= READ_MAX; ++length) {
      SetLength(length);
      ReadCalls(Frama_C_unsigned_int_interval(length, 0xFFFFFFFFu), length, buffer_size,
                buffer_size);
    }
  }
  binsign_check_read(NULL, NULL, any_size, buffer_store, BUFFER_MAX, NULL);
  binsign_check_read(binsign_proof_read, NULL, any_size, NULL, BUFFER_MAX, NULL);
}

/* Engines lacking one of their functions: refused before any call. */
static void LackingEngines(void) {
  unsigned k;
  /*@ loop unroll 3; */
  for (k = 0; k < 3; ++k) {
    binsign_check_sha1_ops lacking = engine;
    binsign_check_options options = {&lacking, NULL, NULL, NULL};
    binsign_check_status status;
    if (k == 0) lacking.init = NULL;
    if (k == 1) lacking.update = NULL;
    if (k == 2) lacking.finish = NULL;
    Area(MEMORY_MAX);
    status = binsign_check_memory_with(area, MEMORY_MAX, &options);
    /*@ assert lacking_refused: status == BINSIGN_CHECK_INVALID_ARGUMENT; */
    status = binsign_check_read_with(binsign_proof_read, NULL, READ_MAX, buffer_store, BUFFER_MAX,
                                     &options);
    /*@ assert lacking_refused_read: status == BINSIGN_CHECK_INVALID_ARGUMENT; */
  }
}

/* -DONLY=1 (memory) or 2 (read function) analyses one mode alone, for a
 * quicker look while working on the library. */
#ifndef ONLY
#define ONLY 3
#endif
void eva_main(void) {
  int status = Frama_C_interval(-0x7FFFFFFF - 1, 0x7FFFFFFF);
  if (ONLY & 1) Memory();
  if (ONLY & 2) ReadMode();
  LackingEngines();
  binsign_check_status_name((binsign_check_status)status);
}
