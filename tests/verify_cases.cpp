/*
 * Builds the table of images the verifier tests run through, each with the verdict, state and exit
 * status it must get. Damage is done to copies of one valid signed image, so such a case differs
 * from it only where its entry says. The table is built once, on first use, from that shared
 * image.
 */
#include "verify_cases.h"

namespace binsign::testing {
namespace {

Bytes Signed(std::size_t length) { return ExpectedSignedImage(Pattern(length, 3)); }

}  // namespace

// GoogleTest finds this by argument lookup, so a failing case is shown by its name.
void PrintTo(const VerifyCase& c, std::ostream* os) { *os << c.name; }

// Taking `image` by value leaves the caller's bytes alone, and lets calls nest to damage two
// places. `offset` is not checked and must be below the image's size.
Bytes Changed(Bytes image, std::size_t offset, std::uint8_t value) {
  image[offset] = value;
  return image;
}

const Bytes& ValidImage() {
  static const Bytes valid = Signed(100);
  return valid;
}

const std::vector<VerifyCase>& VerifyCases() {
  const Bytes& valid = ValidImage();
  // A verdict ending in a blank is compared as a prefix, any other as the whole line, so the blank
  // after "stored" must stay. The 0x89 at offset 32 turns the length field from 136 (0x88) into
  // 137. Cutting one byte moves the expected marker place to 135 - 36 = 99, while the marker stays
  // at 100.
  static const std::vector<VerifyCase> cases = {
      {"Valid", valid, 0, "OK", "ok"},
      {"ShortImageSigned", Signed(3), 0, "OK", "ok"},
      {"ContentByteFlipped", Changed(valid, 60, valid[60] ^ 1), 1,
       "FAILED (digest mismatch: stored ", "corrupt"},
      {"DigestByteFlipped", Changed(valid, 110, valid[110] ^ 0x80), 1,
       "FAILED (digest mismatch: stored ", "corrupt"},
      {"FirstDigestByteFlipped", Changed(valid, 104, valid[104] ^ 0x01), 1,
       "FAILED (digest mismatch: stored ", "corrupt"},
      {"MarkerDamaged", Changed(valid, 101, 0x45), 1,
       "FAILED (no trailer marker 36 bytes before the end)", "unsigned"},
      {"FillNotZero", Changed(valid, 130, 1), 1, "FAILED (zero fill not zero)", "corrupt"},
      {"FirstFillByteNotZero", Changed(valid, 124, 1), 1, "FAILED (zero fill not zero)", "corrupt"},
      {"LastFillByteNotZero", Changed(valid, 135, 1), 1, "FAILED (zero fill not zero)", "corrupt"},
      // Both the fill and the length field are wrong: the fill comes first.
      {"FillCheckedBeforeLength", Changed(Changed(valid, 124, 1), 32, 0x89), 1,
       "FAILED (zero fill not zero)", "corrupt"},
      {"LengthFieldWrong", Changed(valid, 32, 0x89), 1,
       "FAILED (length field 137 differs from file length 136)", "corrupt"},
      {"TruncatedByOne", Bytes(valid.begin(), valid.end() - 1), 1,
       "FAILED (no trailer marker 36 bytes before the end)", "unsigned"},
      {"NeverSigned", Bytes(200, 0x11), 1, "FAILED (no trailer marker 36 bytes before the end)",
       "unsigned"},
      {"Empty", {}, 1, "FAILED (shorter than 72 bytes)", "unsigned"},
      // The marker still stands 36 bytes before the end.
      {"SeventyOneBytes", Bytes(valid.begin() + 65, valid.end()), 1,
       "FAILED (shorter than 72 bytes)", "corrupt"},
      // A signed image several times the largest buffer, so a check reads it
      // in many chunks.
      {"LargeImageSigned", Signed(200000), 0, "OK", "ok"},
  };
  return cases;
}

}  // namespace binsign::testing
