/* binsign as a library: sign and check firmware images from a host program.
 *
 * The same code as the binsign-image and binsign-verify tools, so the same
 * bytes and the same guarantees: a file that is refused is left as it was,
 * and a signed file is either complete or untouched.
 *
 * Every function returns a binsign_status. On failure,
 * binsign_last_error() gives the reason for the calling thread, and errno
 * holds the system's error for BINSIGN_E_SYSTEM.
 *
 * The structs begin with their own size: set it with the matching _init
 * function (or to sizeof), so that a program built against this header
 * keeps working with a later library that adds fields at their end: the
 * library reads and writes only the first `size` bytes, and a field past
 * them takes its default.
 */
#ifndef BINSIGN_BINSIGN_H
#define BINSIGN_BINSIGN_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define BINSIGN_API
#else
#define BINSIGN_API __attribute__((visibility("default")))
#endif

/* The version of this header, for checks at compile time; binsign_version()
 * gives the library's at run time. BINSIGN_VERSION_NUMBER is
 * major * 10000 + minor * 100 + patch. */
#define BINSIGN_VERSION_MAJOR 1
#define BINSIGN_VERSION_MINOR 2
#define BINSIGN_VERSION_PATCH 0
#define BINSIGN_VERSION_NUMBER \
  (BINSIGN_VERSION_MAJOR * 10000 + BINSIGN_VERSION_MINOR * 100 + BINSIGN_VERSION_PATCH)

#ifdef __cplusplus
extern "C" {
#endif

typedef enum binsign_status {
  BINSIGN_OK = 0,
  BINSIGN_E_ARGUMENT = -1,  /* a null pointer, a struct size or a value out of range */
  BINSIGN_E_FORMAT = -2,    /* not a well-formed HEX, S-record or ELF file */
  BINSIGN_E_TOO_LARGE = -3, /* the signed image would not fit the length field or the format */
  BINSIGN_E_REFUSED = -4,   /* the request does not fit the file: data in separate regions and
                               no range, a range too small, an output name */
  BINSIGN_E_SYSTEM = -5,    /* a system call failed: see errno */
  BINSIGN_E_BUFFER = -6,    /* the output buffer is too small: see *signed_size */
  BINSIGN_E_MEMORY = -7     /* out of memory */
} binsign_status;

typedef enum binsign_format {
  BINSIGN_FORMAT_AUTO = 0, /* input: by content; output: by the file's extension */
  BINSIGN_FORMAT_BIN = 1,
  BINSIGN_FORMAT_IHEX = 2,
  BINSIGN_FORMAT_SREC = 3,
  BINSIGN_FORMAT_ELF = 4
} binsign_format;

/* How a load file becomes an image, as the tools' options of the same
 * names say. */
typedef struct binsign_options {
  size_t size;            /* sizeof(binsign_options) */
  uint32_t input_format;  /* --input-format: a binsign_format */
  uint32_t output_format; /* --format of the output: a binsign_format, not ELF */
  uint32_t fill;          /* --fill: 0 to 255, default 0xFF */
  uint32_t wait_seconds;  /* --wait: for another process that holds the file; default 60 */
  uint64_t base;          /* --base: the address of a raw binary */
  uint64_t max_gap;       /* --max-gap: default 65536 */
  int has_range;          /* --range START:END when nonzero */
  uint64_t range_start;
  uint64_t range_end;
  int has_end; /* --end ADDRESS when nonzero */
  uint64_t end;
  /* Since 1.3: signing with a key, as binsign-image's key options (a
   * library built without OpenSSL refuses them). NULL or 0: not given. */
  const char* key;              /* --key: a private key file or a PKCS#11 URI */
  const char* signing_helper;   /* --signing-helper PROGRAM, with public_key */
  const char* attach_signature; /* --attach-signature SIG, with public_key */
  const char* emit_to_sign;     /* --emit-to-sign FILE: the manifest, nothing signed */
  const char* public_key;       /* --public-key PUB of the helper or the signature */
  int add_signature;            /* --add-signature when nonzero */
  int has_security_counter;     /* --security-counter when nonzero */
  uint32_t security_counter;
  int has_image_type; /* --image-type (0 to 31) when nonzero */
  uint32_t image_type;
  const char* device_class;  /* --device-class: 32 hex digits */
  const char* image_version; /* --image-version: "X.Y.Z" or "X.Y.Z+B" */
  /* binsign_verify_file: the public key files (PEM or DER) of which one must
   * have signed a keyed image, as binsign-verify --public-key. */
  const char* const* public_keys;
  size_t public_key_count;
} binsign_options;

/* What was signed. */
typedef struct binsign_result {
  size_t size;     /* sizeof(binsign_result) */
  uint32_t format; /* the format written: a binsign_format */
  uint64_t base;   /* the address of the signed image */
  uint64_t signed_length;
  uint8_t digest[20];
} binsign_result;

typedef enum binsign_state {
  BINSIGN_STATE_OK = 0,       /* every check passed */
  BINSIGN_STATE_UNSIGNED = 1, /* no trailer */
  BINSIGN_STATE_CORRUPT = 2   /* a trailer, but a check failed: see reason */
} binsign_state;

/* Which of a report's optional fields the image has. */
enum {
  BINSIGN_HAS_FILE_LENGTH = 1u << 0,
  BINSIGN_HAS_LENGTH_FIELD = 1u << 1,
  BINSIGN_HAS_UNSIGNED_LENGTH = 1u << 2,
  BINSIGN_HAS_STORED_DIGEST = 1u << 3,
  BINSIGN_HAS_COMPUTED_DIGEST = 1u << 4,
  BINSIGN_HAS_SLOT_SIZE = 1u << 5,
  BINSIGN_HAS_ADDRESSES = 1u << 6, /* format, base_address, end_address */
  BINSIGN_HAS_KEYED = 1u << 7      /* a keyed block: the keyed_ fields */
};

/* What checking a keyed block found. */
typedef enum binsign_keyed_state {
  BINSIGN_KEYED_NOT_CHECKED = 0, /* no public key given: fields not vouched for */
  BINSIGN_KEYED_VERIFIED = 1,    /* a signature verified and the manifest holds */
  BINSIGN_KEYED_FAILED = 2,      /* see reason */
  BINSIGN_KEYED_MALFORMED = 3    /* see reason */
} binsign_keyed_state;

/* One signature record of a keyed block. */
typedef struct binsign_keyed_record {
  uint16_t algorithm; /* 1: Ed25519 */
  int16_t verified;   /* 1 verified, 0 did not, -1 not checked */
  uint8_t key_id[32]; /* SHA-256 of the raw public key */
} binsign_keyed_record;

/* What a check found: the fields of binsign-verify --json. */
typedef struct binsign_report {
  size_t size;      /* sizeof(binsign_report) */
  uint32_t state;   /* a binsign_state */
  uint32_t fields;  /* BINSIGN_HAS_ flags */
  char reason[256]; /* the failed check, empty for OK */
  uint64_t file_length;
  uint32_t length_field;
  uint64_t unsigned_length;
  uint8_t stored_digest[20];
  uint8_t computed_digest[20];
  uint64_t slot_size;
  uint32_t format; /* a binsign_format */
  uint64_t base_address;
  uint64_t end_address;
  /* Since 1.3, with BINSIGN_HAS_KEYED: the keyed block. The manifest's
   * fields are set once a signature verified, or with no public key given
   * (then nothing vouches for them). */
  uint32_t keyed_state; /* a binsign_keyed_state */
  int keyed_has_manifest;
  uint64_t keyed_image_length;
  uint8_t keyed_image_digest[32];
  uint32_t keyed_image_type;
  uint32_t keyed_security_counter;
  uint8_t keyed_device_class[16];
  uint16_t keyed_version[4]; /* major, minor, patch, build */
  uint32_t keyed_record_count;
  binsign_keyed_record keyed_records[8];
} binsign_report;

/* The defaults of the tools. */
BINSIGN_API void binsign_options_init(binsign_options* options);
BINSIGN_API void binsign_result_init(binsign_result* result);
BINSIGN_API void binsign_report_init(binsign_report* report);

/* Signs `input` in place (output NULL) or into `output`, in any format, as
 * binsign-image does. options and result may be NULL. */
BINSIGN_API int binsign_sign_file(const char* input, const char* output,
                                  const binsign_options* options, binsign_result* result);

/* The length of the signed image of a raw image of `size` bytes, which may
 * carry an earlier trailer; 0 when it would not fit the length field. */
BINSIGN_API size_t binsign_signed_size(const void* data, size_t size);

/* Writes the signed image of the raw image `data` into `out`, which has
 * room for `capacity` bytes; *signed_size receives its length (also when
 * the room is too small, with BINSIGN_E_BUFFER). result may be NULL. */
BINSIGN_API int binsign_sign_buffer(const void* data, size_t size, void* out, size_t capacity,
                                    size_t* signed_size, binsign_result* result);

/* Checks a file in any format (slot nonzero: a slot read back from a
 * device). BINSIGN_OK means the check ran: the verdict is report->state. */
BINSIGN_API int binsign_verify_file(const char* path, const binsign_options* options, int slot,
                                    binsign_report* report);

/* Checks a raw image held in memory. */
BINSIGN_API int binsign_verify_buffer(const void* data, size_t size, int slot,
                                      binsign_report* report);

/* The reason the calling thread's last call failed; "" after a success.
 * Valid until the thread's next call. */
BINSIGN_API const char* binsign_last_error(void);

/* A fixed text for a binsign_status. */
BINSIGN_API const char* binsign_status_text(int status);

/* The library's version, for example "1.2.0". */
BINSIGN_API const char* binsign_version(void);

#ifdef __cplusplus
}
#endif

#endif /* BINSIGN_BINSIGN_H */
