/* A host program using binsign's C library: signs and checks files and
 * buffers, and the failures it must report. Writes the signed buffer to
 * DIR/buffer.bin for the script to compare with binsign's own output.
 *
 *   sign_and_verify DIR VERSION */
#include <binsign/binsign.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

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

  if (failures == 0) printf("c api: all checks passed\n");
  return failures == 0 ? 0 : 1;
}
