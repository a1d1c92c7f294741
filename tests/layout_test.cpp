// The arithmetic of the format at its edges: short images, recognition
// positions, the 32-bit length field.
#include "signer/layout.h"

#include <gtest/gtest.h>

namespace binsign {
namespace {

TEST(PlanSigning, LengthsAtTheEdges) {
  const struct {
    const char* rule;
    std::uint64_t found;
    bool marker;
    bool had_trailer;
    std::uint64_t unsigned_length;
    std::uint64_t signed_length;
  } kCases[] = {
      {"empty image is padded to 36", 0, false, false, 0, 72},
      {"under 36 never carries a trailer", 35, true, false, 35, 72},
      {"36 with the marker at 0 strips to nothing", 36, true, true, 0, 72},
      {"71 with a marker strips below 36", 71, true, true, 35, 72},
      {"72 with a marker strips to 36", 72, true, true, 36, 72},
      {"unsigned 100", 100, false, false, 100, 136},
      {"signed 136", 136, true, true, 100, 136},
      {"largest that fits", 0xFFFFFFFFULL - 36, false, false, 0xFFFFFFFFULL - 36, 0xFFFFFFFFULL},
      {"past 4 GiB", 0x100000000ULL + 36, true, true, 0x100000000ULL, 0x100000000ULL + 36},
  };
  for (const auto& c : kCases) {
    const SignPlan plan = PlanSigning(c.found, c.marker);
    EXPECT_EQ(plan.had_trailer, c.had_trailer) << c.rule;
    EXPECT_EQ(plan.unsigned_length, c.unsigned_length) << c.rule;
    EXPECT_EQ(plan.signed_length, c.signed_length) << c.rule;
  }
  EXPECT_TRUE(PlanSigning(0xFFFFFFFFULL - 36, false).FitsLengthField());
  EXPECT_FALSE(PlanSigning(0xFFFFFFFFULL - 35, false).FitsLengthField());
}

TEST(TotalLengthBytes, LeastSignificantByteFirst) {
  const auto bytes = TotalLengthBytes(PlanSigning(0x01020304 - 36, false));
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x04, 0x03, 0x02, 0x01}));
  EXPECT_EQ(TotalLengthValue(bytes), 0x01020304U);
}

TEST(TrailerBytes, MarkerDigestWordsBigEndianAndZeroFill) {
  const sha1::DigestState digest{0x00010203, 0x04050607, 0x08090A0B, 0x0C0D0E0F, 0x10111213};
  const TrailerBuffer trailer = TrailerBytes(digest);
  EXPECT_EQ(trailer[0], 0x00);
  EXPECT_EQ(trailer[1], 0x44);
  EXPECT_EQ(trailer[3], 0x45);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(trailer[4 + i], i);
  for (int i = 24; i < 36; ++i) EXPECT_EQ(trailer[i], 0);
}

// A short image is written as one run from min(L, 32) to 72, so that the
// zero padding, the field and the trailer land together.
TEST(PlanWrites, ShortImagesAreOneRunLongImagesTwoWrites) {
  const sha1::DigestState digest{1, 2, 3, 4, 5};
  const struct {
    std::uint64_t unsigned_length;
    std::vector<std::pair<std::uint64_t, std::size_t>> writes;  // offset, size
  } kCases[] = {
      {0, {{0, 72}}},   {10, {{10, 62}}},          {32, {{32, 40}}},
      {35, {{32, 40}}}, {36, {{32, 4}, {36, 36}}}, {100, {{32, 4}, {100, 36}}},
  };
  for (const auto& c : kCases) {
    const auto patches = PlanWrites(PlanSigning(c.unsigned_length, false), digest);
    ASSERT_EQ(patches.size(), c.writes.size()) << c.unsigned_length;
    for (std::size_t i = 0; i < patches.size(); ++i) {
      EXPECT_EQ(patches[i].offset, c.writes[i].first) << c.unsigned_length;
      EXPECT_EQ(patches[i].bytes().size(), c.writes[i].second) << c.unsigned_length;
    }
  }
  const Patches short_writes = PlanWrites(PlanSigning(10, false), digest);
  const auto short_run = short_writes.front().bytes();
  EXPECT_EQ(short_run[32 - 10], 72);  // the field holds the true length
  EXPECT_EQ(short_run[36 - 10 + 1], 0x44);
}

}  // namespace
}  // namespace binsign
