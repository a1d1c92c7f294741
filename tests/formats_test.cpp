// The load-file model's pieces that have edge cases of their own: the flat
// view behaves as a file does when signing cuts and extends it, overlaps
// are merged or refused, regions split at the largest gap, and the HEX
// writer cuts records at 64 KiB boundaries with the address records the
// input used.
#include <gtest/gtest.h>

#include <string>

#include "formats/flat_view.h"
#include "formats/format_error.h"
#include "formats/image_selection.h"
#include "formats/intel_hex.h"
#include "formats/srec.h"

namespace binsign::formats {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Read(ImageFile& file) {
  Bytes bytes(static_cast<std::size_t>(file.Size()));
  file.ReadAt(0, bytes);
  return bytes;
}

// The gap reads as fill; a cut and re-extended end reads as zeros, as the
// file system gives a truncated file that grows again.
TEST(FlatView, GapsReadAsFillAndACutEndReadsAsZerosWhenItGrowsAgain) {
  SparseImage data;
  data.Append(0x100, Bytes{1, 2});
  data.Append(0x104, Bytes{3, 4});
  const std::vector<formats::Run> runs = DisjointRuns(data);
  FlatView view(data, runs, Region{0x100, 0x106}, 0xEE);
  EXPECT_EQ(Read(view), (Bytes{1, 2, 0xEE, 0xEE, 3, 4}));
  ASSERT_TRUE(view.Truncate(3));
  ASSERT_TRUE(view.WriteAt(5, Bytes{9}));
  EXPECT_EQ(Read(view), (Bytes{1, 2, 0xEE, 0, 0, 9}));
  // What a text writer writes: the data left and the write, not the gap.
  const std::vector<Region> occupied = view.Occupied();
  ASSERT_EQ(occupied.size(), 2U);
  EXPECT_EQ(occupied[0].start, 0U);
  EXPECT_EQ(occupied[0].end, 2U);
  EXPECT_EQ(occupied[1].start, 5U);
  EXPECT_EQ(occupied[1].end, 6U);
}

TEST(DisjointRuns, TheSameBytesTwiceMergeAndOtherBytesAreRefused) {
  SparseImage same;
  same.Append(0x10, Bytes{1, 2, 3, 4});
  same.Append(0x12, Bytes{3, 4, 5});
  const std::vector<formats::Run> merged = DisjointRuns(same);
  Bytes flat;
  for (const formats::Run& run : merged) {
    const auto bytes = same.Bytes(run);
    flat.insert(flat.end(), bytes.begin(), bytes.end());
  }
  EXPECT_EQ(flat, (Bytes{1, 2, 3, 4, 5}));

  SparseImage different;
  different.Append(0x10, Bytes{1, 2, 3, 4});
  different.Append(0x13, Bytes{9});
  try {
    DisjointRuns(different);
    FAIL() << "a conflicting overlap was accepted";
  } catch (const FormatError& error) {
    EXPECT_STREQ(error.what(), "overlapping records with different bytes at 0x00000013");
  }
}

// A gap of exactly max_gap bytes keeps one region; one byte more splits.
TEST(Regions, SplitOnlyWhereTheGapExceedsTheLimit) {
  SparseImage data;
  data.Append(0, Bytes{1});
  data.Append(1 + 16, Bytes{2});
  const std::vector<formats::Run> runs = DisjointRuns(data);
  EXPECT_EQ(Regions(runs, 16).size(), 1U);
  EXPECT_EQ(Regions(runs, 15).size(), 2U);
}

std::string WriteHex(const LoadFile& like, std::uint64_t address, const Bytes& bytes) {
  std::string text;
  TextOutput out(
      [&](std::span<const std::uint8_t> piece) { text.append(piece.begin(), piece.end()); });
  auto writer = IntelHexWriter(out, like);
  writer->Data(address, bytes);
  writer->Finish();
  return text;
}

// Records never cross a 64 KiB boundary, even where the record size does
// not divide it; the next segment gets its address record first.
TEST(IntelHexWriter, CutsRecordsAtEvery64KiBBoundary) {
  LoadFile like;
  like.format = Format::kIntelHex;
  like.record_size = 20;
  like.line_end = "\n";
  const std::string text = WriteHex(like, 0x0800FFF0, Bytes(40, 0xAB));
  EXPECT_EQ(text,
            ":020000040800F2\n"
            ":10FFF000ABABABABABABABABABABABABABABABAB51\n"
            ":020000040801F1\n"
            ":14000000ABABABABABABABABABABABABABABABABABABABAB90\n"
            ":04001400ABABABAB3C\n"
            ":00000001FF\n");
}

TEST(IntelHexWriter, KeepsSegmentAddressingInTheFirstMiB) {
  LoadFile like;
  like.format = Format::kIntelHex;
  like.record_size = 16;
  like.line_end = "\r\n";
  like.segment_addressing = true;
  like.start = StartAddress{3, 0x12345678};
  const std::string text = WriteHex(like, 0x1FFFE, Bytes{1, 2, 3, 4});
  EXPECT_EQ(text,
            ":020000021000EC\r\n"
            ":02FFFE000102FE\r\n"
            ":020000022000DC\r\n"
            ":020000000304F7\r\n"
            ":0400000312345678E5\r\n"
            ":00000001FF\r\n");
}

}  // namespace
}  // namespace binsign::formats
