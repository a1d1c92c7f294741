/* A host program using binsign's C library: signs and checks files and
 * buffers, and the failures it must report. Writes the signed buffer to
 * DIR/buffer.bin for the script to compare with binsign's own output.
 *
 *   sign_and_verify DIR VERSION */
#define _POSIX_C_SOURCE 200809L
#define _DEFAULT_SOURCE /* flock */
#include <binsign/binsign.h>
#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static int failures = 0;

#define EXPECT(condition)                                                             \
  do {                                                                                \
    if (!(condition)) {                                                               \
      fprintf(stderr, "%s:%d: %s (last error: %s)\n", __FILE__, __LINE__, #condition, \
              binsign_last_error());                                                  \
      ++failures;                                                                     \
    }                                                                                 \
  } while (0)

static void write_file(const char* path, const void* data, size_t size) {
  FILE* file = fopen(path, "wb");
  fwrite(data, 1, size, file);
  fclose(file);
}

static size_t read_file(const char* path, unsigned char* data, size_t capacity) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) return 0;
  const size_t size = fread(data, 1, capacity, file);
  fclose(file);
  return size;
}

/* One call of the table below: a file written first (or none), the call's
 * options, and what it must give. */
typedef struct call_case {
  const char* name;
  const char* input; /* written to DIR/<name>.<input_ext> unless NULL */
  size_t input_size;
  const char* input_ext;
  const char* output_ext; /* NULL: in place */
  uint32_t input_format, output_format;
  int set_range;
  uint64_t range_start, range_end;
  int verify; /* 1: binsign_verify_file instead of signing */
  int status;
  int error_number; /* errno after the call, for BINSIGN_E_SYSTEM */
  uint32_t format;  /* what was written (status OK) */
  uint64_t base, signed_length;
  const char* reason; /* in binsign_last_error() for a failure */
} call_case;

/* Two bytes at 0x08000000 and at 0x08100000, a megabyte apart. */
static const char two_regions[] =
    ":020000040800F2\n:020000000102FB\n:020000040810E2\n:020000000304F7\n:00000001FF\n";
/* Four bytes 0x01..0x04 at 0x1000 as Intel HEX, S-records and an ELF32. */
static const char hex_small[] = ":0410000001020304E2\n:00000001FF\n";
static const char srec_small[] = "S107100001020304DE\nS9030000FC\n";
/* 32 bytes just below 4 GiB: a signed HEX or S-record output would pass it. */
static const char hex_high[] =
    ":02000004FFFFFC\n:10FFC0000000000000000000000000000000000031\n"
    ":10FFD0000000000000000000000000000000000021\n:00000001FF\n";

static int run_case(const char* dir, const call_case* c) {
  char input[4096], output[4096];
  snprintf(input, sizeof input, "%s/%s.%s", dir, c->name, c->input_ext);
  snprintf(output, sizeof output, "%s/%s-out.%s", dir, c->name,
           c->output_ext != NULL ? c->output_ext : "");
  if (c->input != NULL) write_file(input, c->input, c->input_size);
  binsign_options options;
  binsign_options_init(&options);
  options.input_format = c->input_format;
  options.output_format = c->output_format;
  options.has_range = c->set_range;
  options.range_start = c->range_start;
  options.range_end = c->range_end;
  binsign_result result;
  binsign_result_init(&result);
  binsign_report report;
  binsign_report_init(&report);
  errno = 0;
  const int status =
      c->verify ? binsign_verify_file(input, &options, 0, &report)
                : binsign_sign_file(input, c->output_ext ? output : NULL, &options, &result);
  const int error_number = errno;
  int ok = status == c->status;
  if (ok && status == BINSIGN_E_SYSTEM) ok = error_number == c->error_number;
  if (ok && status != BINSIGN_OK && c->reason != NULL) {
    ok = strstr(binsign_last_error(), c->reason) != NULL;
  }
  if (ok && status == BINSIGN_OK && !c->verify) {
    ok = result.format == c->format && result.base == c->base &&
         result.signed_length == c->signed_length;
  }
  if (ok && status == BINSIGN_OK && c->verify) ok = report.state == BINSIGN_STATE_OK;
  if (!ok) {
    fprintf(stderr, "case %s: status %d errno %d format %u base %llx length %llu (%s)\n", c->name,
            status, error_number, (unsigned)result.format, (unsigned long long)result.base,
            (unsigned long long)result.signed_length, binsign_last_error());
    ++failures;
  }
  return ok;
}

/* Each format code as input and as output, and the failures by class. */
static void run_table(const char* dir) {
  const call_case cases[] = {
      {"hex-in", hex_small, sizeof hex_small - 1, "txt", "bin", BINSIGN_FORMAT_IHEX,
       BINSIGN_FORMAT_AUTO, 0, 0, 0, 0, BINSIGN_OK, 0, BINSIGN_FORMAT_BIN, 0x1000, 72, NULL},
      {"srec-in", srec_small, sizeof srec_small - 1, "txt", "out", BINSIGN_FORMAT_SREC,
       BINSIGN_FORMAT_IHEX, 0, 0, 0, 0, BINSIGN_OK, 0, BINSIGN_FORMAT_IHEX, 0x1000, 72, NULL},
      {"bin-in", "\x01\x02\x03\x04", 4, "txt", "out", BINSIGN_FORMAT_BIN, BINSIGN_FORMAT_SREC, 0, 0,
       0, 0, BINSIGN_OK, 0, BINSIGN_FORMAT_SREC, 0, 72, NULL},
      {"bin-out", hex_small, sizeof hex_small - 1, "hex", "out", BINSIGN_FORMAT_AUTO,
       BINSIGN_FORMAT_BIN, 0, 0, 0, 0, BINSIGN_OK, 0, BINSIGN_FORMAT_BIN, 0x1000, 72, NULL},
      {"elf-in", hex_small, sizeof hex_small - 1, "hex", NULL, BINSIGN_FORMAT_ELF,
       BINSIGN_FORMAT_AUTO, 0, 0, 0, 0, BINSIGN_E_FORMAT, 0, 0, 0, 0, NULL},
      {"elf-out", hex_small, sizeof hex_small - 1, "hex", "elf", BINSIGN_FORMAT_AUTO,
       BINSIGN_FORMAT_AUTO, 0, 0, 0, 0, BINSIGN_E_REFUSED, 0, 0, 0, 0, "ELF is not written"},
      {"regions", two_regions, sizeof two_regions - 1, "hex", NULL, BINSIGN_FORMAT_AUTO,
       BINSIGN_FORMAT_AUTO, 0, 0, 0, 0, BINSIGN_E_REFUSED, 0, 0, 0, 0, "separate regions"},
      {"regions", NULL, 0, "hex", NULL, BINSIGN_FORMAT_AUTO, BINSIGN_FORMAT_AUTO, 0, 0, 0, 1,
       BINSIGN_E_REFUSED, 0, 0, 0, 0, "separate regions"},
      {"regions", NULL, 0, "hex", NULL, BINSIGN_FORMAT_AUTO, BINSIGN_FORMAT_AUTO, 1, 0x08000000,
       0x08000100, 0, BINSIGN_OK, 0, BINSIGN_FORMAT_IHEX, 0x08000000, 72, NULL},
      {"high", hex_high, sizeof hex_high - 1, "hex", "hex", BINSIGN_FORMAT_AUTO,
       BINSIGN_FORMAT_AUTO, 0, 0, 0, 0, BINSIGN_E_TOO_LARGE, 0, 0, 0, 0, "4 GiB"},
      {"high", NULL, 0, "hex", "srec", BINSIGN_FORMAT_AUTO, BINSIGN_FORMAT_AUTO, 0, 0, 0, 0,
       BINSIGN_E_TOO_LARGE, 0, 0, 0, 0, "4 GiB"},
      {"absent", NULL, 0, "hex", "bin", BINSIGN_FORMAT_AUTO, BINSIGN_FORMAT_AUTO, 0, 0, 0, 0,
       BINSIGN_E_SYSTEM, ENOENT, 0, 0, 0, NULL},
      {"hex-in", NULL, 0, "txt", "no-such-folder/x.bin", BINSIGN_FORMAT_IHEX, BINSIGN_FORMAT_AUTO,
       0, 0, 0, 0, BINSIGN_E_SYSTEM, ENOENT, 0, 0, 0, "does not exist"},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) run_case(dir, &cases[i]);
}

static double seconds_now(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

/* wait_seconds counts seconds: another process reads the file (a shared
 * lock, as binsign-verify holds it) for about 2 s; signing with no wait and
 * with a 1-second wait gives up while it reads, a 20-second wait signs once
 * it lets go. */
static void held_file(const char* dir) {
  char path[4096];
  snprintf(path, sizeof path, "%s/held.bin", dir);
  unsigned char image[100] = {1};
  write_file(path, image, sizeof image);
  int ready[2];
  EXPECT(pipe(ready) == 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const int fd = open(path, O_RDWR);
    if (fd < 0 || flock(fd, LOCK_SH) != 0) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    sleep(2);
    _exit(0);
  }
  char byte;
  EXPECT(read(ready[0], &byte, 1) == 1);
  const double start = seconds_now();
  binsign_options options;
  binsign_options_init(&options);
  options.wait_seconds = 0;
  EXPECT(binsign_sign_file(path, NULL, &options, NULL) == BINSIGN_E_SYSTEM);
  options.wait_seconds = 1;
  EXPECT(binsign_sign_file(path, NULL, &options, NULL) == BINSIGN_E_SYSTEM);
  const double gave_up = seconds_now() - start;
  EXPECT(gave_up >= 0.9); /* it waited; past the hold it would have signed */
  options.wait_seconds = 20;
  EXPECT(binsign_sign_file(path, NULL, &options, NULL) == BINSIGN_OK);
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  binsign_report report;
  binsign_report_init(&report);
  EXPECT(binsign_verify_file(path, NULL, 0, &report) == BINSIGN_OK &&
         report.state == BINSIGN_STATE_OK);
  close(ready[0]);
  close(ready[1]);
}

/* Signing with a key and checking with public keys: DIR/key.pem and its
 * public key DIR/key.pub.pem, and another key's DIR/other.pub.pem, made
 * by the script with openssl. Structs as a program built against 1.2.0
 * passes them (smaller, the key fields past their size) keep working. */
static void keyed(const char* dir) {
  char key[4096], pub[4096], other[4096], path[4096], manifest[4096];
  snprintf(key, sizeof key, "%s/key.pem", dir);
  snprintf(pub, sizeof pub, "%s/key.pub.pem", dir);
  snprintf(other, sizeof other, "%s/other.pub.pem", dir);
  snprintf(path, sizeof path, "%s/keyed.bin", dir);
  snprintf(manifest, sizeof manifest, "%s/manifest.bin", dir);
  unsigned char image[1000], before[2000], after[2000];
  for (size_t i = 0; i < sizeof image; ++i) image[i] = (unsigned char)(i * 13 + 5);
  write_file(path, image, sizeof image);

  binsign_options options;
  binsign_options_init(&options);
  options.emit_to_sign = manifest;
  EXPECT(binsign_sign_file(path, NULL, &options, NULL) == BINSIGN_OK);
  EXPECT(read_file(manifest, after, sizeof after) == 128 && memcmp(after, "BSM1", 4) == 0);
  EXPECT(read_file(path, after, sizeof after) == sizeof image);

  binsign_options_init(&options);
  options.key = key;
  options.has_security_counter = 1;
  options.security_counter = 7;
  options.image_version = "1.2.3+4";
  binsign_result result;
  binsign_result_init(&result);
  if (binsign_sign_file(path, NULL, &options, &result) == BINSIGN_E_REFUSED &&
      strstr(binsign_last_error(), "no key support") != NULL) {
    printf("c api: no key support in this library\n");
    return;
  }
  EXPECT(binsign_last_error()[0] == '\0');
  EXPECT(result.signed_length == 1000 + 128 + 100 + 16 + 36);

  const char* keys[] = {other, pub};
  binsign_options_init(&options);
  options.public_keys = keys;
  options.public_key_count = 2;
  binsign_report report;
  binsign_report_init(&report);
  EXPECT(binsign_verify_file(path, &options, 0, &report) == BINSIGN_OK);
  EXPECT(report.state == BINSIGN_STATE_OK && (report.fields & BINSIGN_HAS_KEYED));
  EXPECT(report.keyed_state == BINSIGN_KEYED_VERIFIED && report.keyed_has_manifest);
  EXPECT(report.keyed_security_counter == 7 && report.keyed_image_length == 1000);
  EXPECT(report.keyed_version[0] == 1 && report.keyed_version[1] == 2 &&
         report.keyed_version[2] == 3 && report.keyed_version[3] == 4);
  EXPECT(report.keyed_record_count == 1 && report.keyed_records[0].algorithm == 1 &&
         report.keyed_records[0].verified == 1);

  /* Another key's public key: the image fails its keyed check. */
  options.public_key_count = 1;
  EXPECT(binsign_verify_file(path, &options, 0, &report) == BINSIGN_OK);
  EXPECT(report.state == BINSIGN_STATE_CORRUPT && report.keyed_state == BINSIGN_KEYED_FAILED);
  EXPECT(strstr(report.reason, "no signature verifies") != NULL);

  /* A report as 1.2.0 knew it: the keyed fields past its size untouched. */
  memset(&report, 0xA5, sizeof report);
  report.size = offsetof(binsign_report, keyed_state);
  EXPECT(binsign_verify_file(path, NULL, 0, &report) == BINSIGN_OK);
  EXPECT(report.state == BINSIGN_STATE_OK && report.keyed_state == 0xA5A5A5A5u);
  report.size = offsetof(binsign_report, keyed_state) - 1;
  EXPECT(binsign_verify_file(path, NULL, 0, &report) == BINSIGN_E_ARGUMENT);

  /* Options as 1.2.0 knew them: the fields past their size are not read
   * (here a key that does not exist), so the image is signed without one. */
  const size_t found = read_file(path, before, sizeof before);
  binsign_options_init(&options);
  options.key = "/nonexistent/key.pem";
  options.size = offsetof(binsign_options, key);
  EXPECT(binsign_sign_file(path, NULL, &options, NULL) == BINSIGN_OK);
  EXPECT(read_file(path, after, sizeof after) == found && memcmp(before, after, found) == 0);

  /* Refusals leave the image as it was and say why. */
  binsign_options_init(&options);
  options.key = key;
  options.device_class = "12";
  EXPECT(binsign_sign_file(path, NULL, &options, NULL) == BINSIGN_E_ARGUMENT);
  EXPECT(strstr(binsign_last_error(), "32 hex digits") != NULL);
  binsign_options_init(&options);
  options.attach_signature = manifest;
  EXPECT(binsign_sign_file(path, NULL, &options, NULL) == BINSIGN_E_REFUSED);
  EXPECT(strstr(binsign_last_error(), "--public-key") != NULL);
  binsign_options_init(&options);
  options.key = "/nonexistent/key.pem";
  EXPECT(binsign_sign_file(path, NULL, &options, NULL) == BINSIGN_E_REFUSED);
  binsign_options_init(&options);
  options.public_key_count = 1;
  EXPECT(binsign_verify_file(path, &options, 0, &report) == BINSIGN_E_ARGUMENT);
  EXPECT(read_file(path, after, sizeof after) == found && memcmp(before, after, found) == 0);
}

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  char bin[4096], hex[4096], bad[4096], missing[4096], buffer_out[4096];
  snprintf(bin, sizeof bin, "%s/fw.bin", argv[1]);
  snprintf(hex, sizeof hex, "%s/fw.hex", argv[1]);
  snprintf(bad, sizeof bad, "%s/bad.hex", argv[1]);
  snprintf(missing, sizeof missing, "%s/missing.bin", argv[1]);
  snprintf(buffer_out, sizeof buffer_out, "%s/buffer.bin", argv[1]);
  EXPECT(strcmp(binsign_version(), argv[2]) == 0);

  unsigned char image[100];
  for (size_t i = 0; i < sizeof image; ++i) image[i] = (unsigned char)(i * 7 + 1);

  /* A buffer: too small first, then signed; the input stays as it was. */
  unsigned char signed_image[200];
  size_t signed_size = 0;
  EXPECT(binsign_signed_size(image, sizeof image) == 136);
  EXPECT(binsign_sign_buffer(image, sizeof image, signed_image, 135, &signed_size, NULL) ==
         BINSIGN_E_BUFFER);
  EXPECT(signed_size == 136);
  binsign_result result;
  binsign_result_init(&result);
  EXPECT(binsign_sign_buffer(image, sizeof image, signed_image, sizeof signed_image, &signed_size,
                             &result) == BINSIGN_OK);
  EXPECT(signed_size == 136 && result.signed_length == 136);
  EXPECT(image[32] == (unsigned char)(32 * 7 + 1));
  write_file(buffer_out, signed_image, signed_size);

  binsign_report report;
  binsign_report_init(&report);
  EXPECT(binsign_verify_buffer(signed_image, signed_size, 0, &report) == BINSIGN_OK);
  EXPECT(report.state == BINSIGN_STATE_OK && report.length_field == 136);
  EXPECT(memcmp(report.computed_digest, result.digest, 20) == 0);
  signed_image[50] ^= 1;
  EXPECT(binsign_verify_buffer(signed_image, signed_size, 0, &report) == BINSIGN_OK);
  EXPECT(report.state == BINSIGN_STATE_CORRUPT &&
         strncmp(report.reason, "digest mismatch: stored ", 24) == 0);
  EXPECT(binsign_verify_buffer(image, sizeof image, 0, &report) == BINSIGN_OK);
  EXPECT(report.state == BINSIGN_STATE_UNSIGNED);

  /* A file in place, then into a HEX file at an address. */
  write_file(bin, image, sizeof image);
  EXPECT(binsign_sign_file(bin, NULL, NULL, &result) == BINSIGN_OK);
  EXPECT(result.format == BINSIGN_FORMAT_BIN && result.signed_length == 136);
  EXPECT(binsign_verify_file(bin, NULL, 0, &report) == BINSIGN_OK);
  EXPECT(report.state == BINSIGN_STATE_OK);
  binsign_options options;
  binsign_options_init(&options);
  options.base = 0x08000000;
  EXPECT(binsign_sign_file(bin, hex, &options, &result) == BINSIGN_OK);
  EXPECT(result.format == BINSIGN_FORMAT_IHEX && result.base == 0x08000000);
  EXPECT(binsign_verify_file(hex, NULL, 0, &report) == BINSIGN_OK);
  EXPECT(report.state == BINSIGN_STATE_OK && (report.fields & BINSIGN_HAS_ADDRESSES) &&
         report.format == BINSIGN_FORMAT_IHEX && report.base_address == 0x08000000);

  /* Failures: the status, errno, the reason, and nothing written. */
  errno = 0;
  EXPECT(binsign_sign_file(missing, NULL, NULL, NULL) == BINSIGN_E_SYSTEM);
  EXPECT(errno == ENOENT);
  EXPECT(binsign_verify_file(missing, NULL, 0, &report) == BINSIGN_E_SYSTEM);
  EXPECT(errno == ENOENT);
  const char malformed[] = ":10000000zz\n";
  write_file(bad, malformed, sizeof malformed - 1);
  EXPECT(binsign_sign_file(bad, NULL, NULL, NULL) == BINSIGN_E_FORMAT);
  EXPECT(strstr(binsign_last_error(), "line 1") != NULL);
  unsigned char after[64];
  EXPECT(read_file(bad, after, sizeof after) == sizeof malformed - 1 &&
         memcmp(after, malformed, sizeof malformed - 1) == 0);
  options.has_range = 1;
  options.range_start = 0x08000000;
  options.range_end = 0x08000010;
  EXPECT(binsign_sign_file(hex, NULL, &options, NULL) == BINSIGN_E_REFUSED);
  options.fill = 256;
  EXPECT(binsign_sign_file(hex, NULL, &options, NULL) == BINSIGN_E_ARGUMENT);
  EXPECT(binsign_sign_file(NULL, NULL, NULL, NULL) == BINSIGN_E_ARGUMENT);
  EXPECT(strcmp(binsign_status_text(BINSIGN_E_FORMAT), "malformed file") == 0);

  /* The header's version is the library's. */
  char version[32];
  snprintf(version, sizeof version, "%d.%d.%d", BINSIGN_VERSION_MAJOR, BINSIGN_VERSION_MINOR,
           BINSIGN_VERSION_PATCH);
  EXPECT(strcmp(version, binsign_version()) == 0);
  EXPECT(BINSIGN_VERSION_NUMBER ==
         BINSIGN_VERSION_MAJOR * 10000 + BINSIGN_VERSION_MINOR * 100 + BINSIGN_VERSION_PATCH);

  /* The defaults are the tools': gaps filled with 0xFF. */
  binsign_options_init(&options);
  EXPECT(options.fill == 0xFF && options.wait_seconds == 60 && options.max_gap == 65536);
  char gap_hex[4096], gap_bin[4096];
  snprintf(gap_hex, sizeof gap_hex, "%s/gap.hex", argv[1]);
  snprintf(gap_bin, sizeof gap_bin, "%s/gap.bin", argv[1]);
  const char gapped[] = ":0100000011EE\n:0100020022DB\n:00000001FF\n";
  write_file(gap_hex, gapped, sizeof gapped - 1);
  EXPECT(binsign_sign_file(gap_hex, gap_bin, &options, &result) == BINSIGN_OK);
  unsigned char gap_image[128];
  EXPECT(read_file(gap_bin, gap_image, sizeof gap_image) == 72 && gap_image[0] == 0x11 &&
         gap_image[1] == 0xFF && gap_image[2] == 0x22);

  /* A buffer of exactly the signed size is enough; an empty one is refused;
   * a struct whose size is smaller than the library's is refused. */
  unsigned char exact[136];
  EXPECT(binsign_sign_buffer(image, sizeof image, exact, sizeof exact, &signed_size, NULL) ==
         BINSIGN_OK);
  EXPECT(signed_size == 136 && exact[135] == 0 && exact[100] == 0x00 && exact[101] == 0x44);
  EXPECT(binsign_sign_buffer(image, 0, exact, sizeof exact, &signed_size, NULL) ==
         BINSIGN_E_REFUSED);
  binsign_options_init(&options);
  options.size = offsetof(binsign_options, key) - 1;
  EXPECT(binsign_sign_file(bin, NULL, &options, NULL) == BINSIGN_E_ARGUMENT);
  binsign_result_init(&result);
  result.size = sizeof result - 8;
  EXPECT(binsign_sign_file(bin, NULL, NULL, &result) == BINSIGN_E_ARGUMENT);

  run_table(argv[1]);
  held_file(argv[1]);
  keyed(argv[1]);

  if (failures == 0) printf("c api: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
