// binsign-image and binsign-verify on the shapes that other tool chains
// write: several regions picked with the --range the refusal suggests, ELF
// files with physical addresses 0, start addresses across formats, leading
// blank lines, files without a termination record, a device's end of
// flash, and raw images that begin like a load file. objcopy and srec_cat
// judge every written file.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "image_support.h"
#include "test_support.h"

namespace binsign::testing {
namespace {

namespace fs = std::filesystem;

std::string HexRecord(std::uint8_t type, std::uint16_t offset, const Bytes& data) {
  Bytes bytes{static_cast<std::uint8_t>(data.size()), static_cast<std::uint8_t>(offset >> 8),
              static_cast<std::uint8_t>(offset), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  std::string line = ":";
  char pair[3];
  for (const std::uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X", b);
    line += pair;
    sum += b;
  }
  std::snprintf(pair, sizeof pair, "%02X", static_cast<unsigned>(-sum) & 0xFF);
  return line + pair + "\n";
}

std::string LastLine(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
  return text.substr(text.rfind('\n', end - 1) + 1, end - text.rfind('\n', end - 1) - 1);
}

// A load file of `format` holding each (address, bytes) piece, merged by
// srec_cat from files objcopy made.
void MakeRegions(const ScratchDir& dir, const std::vector<std::pair<std::uint64_t, Bytes>>& pieces,
                 const std::string& format, const fs::path& out) {
  const std::string kind = format == "ihex" ? "-intel" : "-motorola";
  std::string inputs;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const fs::path piece = dir / ("piece" + std::to_string(i));
    MakeTextFile(dir, pieces[i].second, pieces[i].first, format, piece);
    inputs += Quote(piece) + " " + kind + " ";
  }
  Shell("srec_cat " + inputs + "-o " + Quote(out) + " " + kind + " -obs=16");
}

// ---------------------------------------------------------------------------
// The --range that a refusal suggests signs, verifies and signs again to the
// same file: a range is the window the image and its trailer lie in.

struct RegionsCase {
  const char* name;
  std::string format;
  std::vector<std::pair<std::uint64_t, Bytes>> pieces;  // the first is the image
};

std::vector<RegionsCase> RegionsCases() {
  std::vector<RegionsCase> cases;
  for (const std::string format : {"ihex", "srec"}) {
    cases.push_back({"TwoRegions",
                     format,
                     {{0x08000000, Pattern(64)}, {0x1FFFF800, Bytes{0xA5, 0x5A, 0xFF, 0x00}}}});
    cases.push_back({"ThreeRegions",
                     format,
                     {{0x00026000, Pattern(5000)},
                      {0x0003C000, Pattern(900, 3)},
                      {0x10001014, Pattern(8, 9)}}});
    cases.push_back(
        {"ImageUnder36Bytes", format, {{0x00001000, Pattern(20)}, {0x00F00000, Pattern(16, 1)}}});
  }
  return cases;
}

class RangeHint : public ::testing::TestWithParam<RegionsCase> {};

TEST_P(RangeHint, SignsVerifiesAndSignsAgainToTheSameFile) {
  const RegionsCase& c = GetParam();
  ScratchDir dir;
  const fs::path file = dir / (c.format == "ihex" ? "fw.hex" : "fw.srec");
  MakeRegions(dir, c.pieces, c.format, file);
  const std::string original = ReadText(file);

  const RunResult refused = RunImageTool({file.string()});
  ASSERT_EQ(refused.exit_status, 1);
  const std::uint64_t start = c.pieces.front().first;
  const std::uint64_t content = std::max<std::size_t>(c.pieces.front().second.size(), 36);
  const std::string hinted = Hex(start) + ":" + Hex(start + content + 36);
  char expected_hint[128];
  std::snprintf(expected_hint, sizeof expected_hint,
                "--range 0x%08llX:0x%08llX (the trailer at 0x%08llX:0x%08llX",
                static_cast<unsigned long long>(start),
                static_cast<unsigned long long>(start + content + 36),
                static_cast<unsigned long long>(start + content),
                static_cast<unsigned long long>(start + content + 36));
  EXPECT_NE(refused.err.find(expected_hint), std::string::npos) << refused.err;
  EXPECT_EQ(ReadText(file), original);
  const RunResult unchecked = RunVerifier({file.string()});
  EXPECT_EQ(unchecked.exit_status, 2);
  EXPECT_EQ(unchecked.err.find("copied unchanged"), std::string::npos) << unchecked.err;
  EXPECT_NE(unchecked.err.find("the rest is not checked"), std::string::npos) << unchecked.err;

  ASSERT_EQ(RunImageTool({"--range", hinted, file.string()}).exit_status, 0);
  const std::string signed_once = ReadText(file);
  const RunResult verified = RunVerifier({"--range", hinted, file.string()});
  EXPECT_EQ(verified.exit_status, 0) << verified.out;
  const RunResult again = RunImageTool({"--range", hinted, file.string()});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(ReadText(file), signed_once);
  // Signed, the first region ends with its trailer: the hint names the
  // same window, not one a trailer further.
  const RunResult signed_refused = RunImageTool({file.string()});
  EXPECT_EQ(signed_refused.exit_status, 1);
  EXPECT_NE(signed_refused.err.find(expected_hint), std::string::npos) << signed_refused.err;

  // The window holds exactly what binsign makes of the image; the other
  // regions are as they were.
  const fs::path image = dir / "image.bin";
  ASSERT_EQ(RunImageTool({"--range", hinted, file.string(), "-o", image.string()}).exit_status, 0);
  EXPECT_EQ(ReadFileBytes(image), SignedByBinsign(dir, c.pieces.front().second));
  for (std::size_t i = 1; i < c.pieces.size(); ++i) {
    const auto& [address, bytes] = c.pieces[i];
    const fs::path rest = dir / "rest.bin";
    Shell("srec_cat " + Quote(file) + (c.format == "ihex" ? " -intel" : " -motorola") + " -crop " +
          Hex(address) + " " + Hex(address + bytes.size()) + " -offset -" + Hex(address) + " -o " +
          Quote(rest) + " -binary");
    EXPECT_EQ(ReadFileBytes(rest), bytes) << "region " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, RangeHint, ::testing::ValuesIn(RegionsCases()),
                         [](const auto& info) {
                           return info.param.format + "_" + std::string(info.param.name);
                         });

// END is not part of the window; data that the signed image would grow into
// lies outside it and is refused.
TEST(Range, EndIsExclusiveAndTheImageMayNotGrowPastIt) {
  ScratchDir dir;
  const fs::path file = dir / "fw.hex";
  const Bytes next{0x11, 0x22, 0x33, 0x44};
  MakeRegions(dir, {{0x1000, Pattern(64)}, {0x1064, next}}, "ihex", file);
  const fs::path image = dir / "image.bin";
  ASSERT_EQ(
      RunImageTool({"--range=0x1000:0x1064", file.string(), "-o", image.string()}).exit_status, 0);
  EXPECT_EQ(ReadFileBytes(image), SignedByBinsign(dir, Pattern(64)));

  const std::string before = ReadText(file);
  const RunResult grown = RunImageTool({"--range=0x1000:0x1050", file.string()});
  EXPECT_EQ(grown.exit_status, 1);
  EXPECT_NE(grown.err.find("would end past the range 0x00001000:0x00001050; make END at least "
                           "0x00001064"),
            std::string::npos)
      << grown.err;
  EXPECT_EQ(ReadText(file), before);
}

// ---------------------------------------------------------------------------
// --end: the signed image must end at or before the end of the device's
// flash, for both tools.

TEST(End, ASignedImagePastTheEndOfFlashIsRefusedWithTheAddresses) {
  ScratchDir dir;
  const fs::path file = dir / "boot.hex";
  MakeTextFile(dir, Pattern(0x7FE0), 0, "ihex", file);
  const std::string before = ReadText(file);
  const RunResult refused = RunImageTool({"--end=0x8000", file.string()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("the signed image (0x00000000 to 0x00008004, its trailer from "
                             "0x00007FE0) would end past --end 0x00008000"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadText(file), before);

  const fs::path raw = dir / "boot.bin";
  WriteFileBytes(raw, Pattern(0x7FE0));
  EXPECT_EQ(RunImageTool({"--end=0x8000", raw.string()}).exit_status, 1);
  EXPECT_EQ(ReadFileBytes(raw), Pattern(0x7FE0));

  ASSERT_EQ(RunImageTool({"--end", "0x8004", file.string()}).exit_status, 0);
  EXPECT_EQ(RunVerifier({"--end=0x8004", file.string()}).exit_status, 0);
  const RunResult past = RunVerifier({"--end=0x8000", file.string()});
  EXPECT_EQ(past.exit_status, 1);
  EXPECT_NE(past.out.find("FAILED (the signed image (0x00000000 to 0x00008004) ends past --end "
                          "0x00008000)"),
            std::string::npos)
      << past.out;
}

// ---------------------------------------------------------------------------
// ELF files: by physical address, by virtual address when every physical
// address is 0, judged by objcopy.

struct Segment {
  std::uint32_t vaddr;
  std::uint32_t paddr;
  Bytes bytes;
};

// An ELF32 executable with one PT_LOAD program header and one section per
// segment (objcopy reads sections, placed by the program headers).
Bytes Elf32(bool big_endian, std::uint32_t entry, const std::vector<Segment>& segments) {
  Bytes file(52 + 32 * segments.size(), 0);
  const auto put = [&](std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      const int shift = 8 * (big_endian ? size - 1 - i : i);
      file[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> shift);
    }
  };
  const auto size32 = [](std::size_t n) { return static_cast<std::uint32_t>(n); };
  file[0] = 0x7F;
  file[1] = 'E';
  file[2] = 'L';
  file[3] = 'F';
  file[4] = 1;
  file[5] = big_endian ? 2 : 1;
  file[6] = 1;
  put(16, 2, 2);  // ET_EXEC
  put(18, 0, 2);  // EM_NONE: read by any objcopy
  put(20, 1, 4);
  put(24, entry, 4);
  put(28, 52, 4);  // e_phoff
  put(40, 52, 2);  // e_ehsize
  put(42, 32, 2);  // e_phentsize
  put(44, static_cast<std::uint32_t>(segments.size()), 2);
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::size_t header = 52 + 32 * i;
    put(header, 1, 4);  // PT_LOAD
    put(header + 4, static_cast<std::uint32_t>(file.size()), 4);
    put(header + 8, segments[i].vaddr, 4);
    put(header + 12, segments[i].paddr, 4);
    put(header + 16, static_cast<std::uint32_t>(segments[i].bytes.size()), 4);
    put(header + 20, static_cast<std::uint32_t>(segments[i].bytes.size()), 4);
    put(header + 24, 5, 4);  // R X
    put(header + 28, 4, 4);
    file.insert(file.end(), segments[i].bytes.begin(), segments[i].bytes.end());
  }
  // Section names, then the section headers: null, one per segment, names.
  const std::uint32_t names = size32(file.size());
  const std::string table("\0.shstrtab\0.s0\0.s1\0.s2\0.s3\0", 27);
  file.insert(file.end(), table.begin(), table.end());
  const std::uint32_t headers = size32(file.size());
  file.resize(file.size() + 40 * (segments.size() + 2), 0);
  std::uint32_t data = size32(52 + 32 * segments.size());
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::size_t at = headers + 40 * (i + 1);
    put(at, size32(11 + 4 * i), 4);
    put(at + 4, 1, 4);  // SHT_PROGBITS
    put(at + 8, 6, 4);  // SHF_ALLOC | SHF_EXECINSTR
    put(at + 12, segments[i].vaddr, 4);
    put(at + 16, data, 4);
    put(at + 20, size32(segments[i].bytes.size()), 4);
    put(at + 32, 4, 4);
    data += size32(segments[i].bytes.size());
  }
  const std::size_t last = headers + 40 * (segments.size() + 1);
  put(last, 1, 4);
  put(last + 4, 3, 4);  // SHT_STRTAB
  put(last + 16, names, 4);
  put(last + 20, size32(table.size()), 4);
  put(32, headers, 4);  // e_shoff
  put(46, 40, 2);       // e_shentsize
  put(48, size32(segments.size() + 2), 2);
  put(50, size32(segments.size() + 1), 2);
  return file;
}

struct ElfCase {
  const char* name;
  std::vector<Segment> segments;
};

class ElfAddresses : public ::testing::TestWithParam<std::tuple<ElfCase, bool>> {};

TEST_P(ElfAddresses, SignedAsObjcopyFlattensThem) {
  const auto& [c, big_endian] = GetParam();
  ScratchDir dir;
  const fs::path elf = dir / "fw.elf";
  WriteFileBytes(elf, Elf32(big_endian, 0, c.segments));
  const fs::path flat = dir / "flat.bin";
  Shell(std::string("objcopy -I elf32-") + (big_endian ? "big" : "little") +
        " -O binary --gap-fill 0xff " + Quote(elf) + " " + Quote(flat));
  const fs::path out = dir / "out.bin";
  const RunResult result = RunImageTool({elf.string(), "-o", out.string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(out), SignedByBinsign(dir, ReadFileBytes(flat)));
}

INSTANTIATE_TEST_SUITE_P(
    Elf, ElfAddresses,
    ::testing::Combine(::testing::Values(
                           // Renesas tool chains leave every physical address 0.
                           ElfCase{"PhysicalAddressesZero",
                                   {{0x0, 0x0, Pattern(256)}, {0x400, 0x0, Pattern(64, 2)}}},
                           // One segment at physical address 0, not all: the
                           // physical addresses still hold.
                           ElfCase{"OnePhysicalAddressZero",
                                   {{0x0, 0x0, Pattern(256)}, {0x20000000, 0x100, Pattern(64, 2)}}},
                           // Initialised data stored in flash, run from RAM.
                           ElfCase{"DataLoadedFromFlash",
                                   {{0x08000000, 0x08000000, Pattern(300)},
                                    {0x20000000, 0x0800012C, Pattern(40, 5)}}}),
                       ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) ? "_BigEndian" : "_LittleEndian");
    });

// Signed in place: the length field and the trailer are written into the
// ELF's own bytes, wherever the file's chunks split them, and the ELF then
// flattens to what binsign makes of the image.
struct InPlaceCase {
  const char* name;
  std::size_t image_size;
  bool trailer_segment;  // the reserved trailer in a PT_LOAD of its own
};

class ElfInPlace : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(ElfInPlace, FlattensToWhatBinsignMakesOfTheImage) {
  const InPlaceCase& c = GetParam();
  ScratchDir dir;
  const Bytes image = Pattern(c.image_size);
  Bytes reserved{0x00, 0x44, 0x4E, 0x45};  // the marker, as the linker script writes it
  reserved.resize(36, 0);
  std::vector<Segment> segments;
  if (c.trailer_segment) {
    const auto end = static_cast<std::uint32_t>(0x08000000 + image.size());
    segments = {{0x08000000, 0x08000000, image}, {end, end, reserved}};
  } else {
    Bytes whole = image;
    whole.insert(whole.end(), reserved.begin(), reserved.end());
    segments = {{0x08000000, 0x08000000, whole}};
  }
  const fs::path elf = dir / "fw.elf";
  WriteFileBytes(elf, Elf32(false, 0x08000000, segments));
  const RunResult result = RunImageTool({elf.string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const fs::path flat = dir / "flat.bin";
  Shell("objcopy -I elf32-little -O binary --gap-fill 0xff " + Quote(elf) + " " + Quote(flat));
  EXPECT_EQ(ReadFileBytes(flat), SignedByBinsign(dir, image));
  EXPECT_EQ(RunVerifier({elf.string()}).exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Elf, ElfInPlace,
                         ::testing::Values(InPlaceCase{"Small", 1000, false},
                                           // Past the first chunks the file is read in: the
                                           // trailer's patch lands in a later one.
                                           InPlaceCase{"LargerThanAChunk", (1u << 20) + 300, false},
                                           InPlaceCase{"TrailerInASegmentOfItsOwn", 1000, true},
                                           InPlaceCase{"LargeWithTrailerSegment", (1u << 20) + 300,
                                                       true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Elf, OverlappingSegmentsAreNamedByTheirProgramHeaders) {
  ScratchDir dir;
  const fs::path elf = dir / "fw.elf";
  WriteFileBytes(elf,
                 Elf32(false, 0, {{0x100, 0x100, Pattern(64)}, {0x120, 0x120, Pattern(64, 1)}}));
  const RunResult result = RunImageTool({elf.string(), "-o", (dir / "out.bin").string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("ELF program headers 0 and 1: segments overlap with different bytes at "
                            "0x00000120"),
            std::string::npos)
      << result.err;
}

// ---------------------------------------------------------------------------
// The start address reaches every output format, as objcopy carries it.

struct StartCase {
  const char* name;
  std::string input_name;
  std::string input;
  std::string output_name;
  std::string objcopy_input;  // objcopy's name for the input format
  std::string objcopy_output;
  std::size_t end_lines;  // how many closing lines hold the start address
};

std::vector<StartCase> StartCases() {
  const std::string hex = HexRecord(4, 0, {0x08, 0x00}) + HexRecord(0, 0, Pattern(16)) +
                          HexRecord(0, 16, Pattern(16, 4)) +
                          HexRecord(5, 0, {0x08, 0x00, 0x00, 0xED}) + ":00000001FF\n";
  const std::string srec = "S0030000FC\nS1130010000102030405060708090A0B0C0D0E0F64\nS9030010EC\n";
  std::string elf;
  for (const std::uint8_t b : Elf32(false, 0x08000101, {{0x08000000, 0x08000000, Pattern(100)}})) {
    elf += static_cast<char>(b);
  }
  // A start address from 64 KiB to 1 MiB is a segment and an offset in
  // HEX (type 03): the segment is the address's bits 16 to 19, shifted.
  const std::string segmented =
      "S0030000FC\nS2140123400104070A0D101316191C1F2225282B2E0F\n"
      "S2140123503134373A3D404346494C4F5255585B5EFF\nS80401234592\n";
  // And back: a HEX segment start (0x1000:0x2345) is the linear 0x12345.
  const std::string segment_start =
      ":020000021000EC\n:102340000104070A0D101316191C1F2225282B2E15\n:040000031000234581\n"
      ":00000001FF\n";
  return {{"HexToSrec", "in.hex", hex, "out.srec", "ihex", "srec", 1},
          {"SrecBelowOneMiBToHex", "in.srec", segmented, "out.hex", "srec", "ihex", 2},
          {"HexSegmentStartToSrec", "in.hex", segment_start, "out.srec", "ihex", "srec", 1},
          {"SrecToHex", "in.srec", srec, "out.hex", "srec", "ihex", 2},
          {"ElfToHex", "in.elf", elf, "out.hex", "elf32-little", "ihex", 2},
          {"ElfToSrec", "in.elf", elf, "out.srec", "elf32-little", "srec", 1}};
}

class StartAddress : public ::testing::TestWithParam<StartCase> {};

TEST_P(StartAddress, IsWrittenAsObjcopyWritesIt) {
  const StartCase& c = GetParam();
  ScratchDir dir;
  const fs::path input = dir / c.input_name;
  WriteText(input, c.input);
  const fs::path out = dir / c.output_name;
  const RunResult result = RunImageTool({input.string(), "-o", out.string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const fs::path by_objcopy = dir / ("objcopy-" + c.output_name);
  Shell("objcopy -I " + c.objcopy_input + " -O " + c.objcopy_output + " " + Quote(input) + " " +
        Quote(by_objcopy));
  // The closing lines: the start address record, and HEX's end record.
  auto closing = [&](const fs::path& path) {
    std::istringstream lines(ReadText(path));
    std::vector<std::string> all;
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();  // objcopy writes CR LF
      all.push_back(line);
    }
    return std::vector<std::string>(all.end() - static_cast<long>(c.end_lines), all.end());
  };
  EXPECT_EQ(closing(out), closing(by_objcopy));
}

INSTANTIATE_TEST_SUITE_P(Formats, StartAddress, ::testing::ValuesIn(StartCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Text files as real tools leave them: recognised through blank lines and by
// the names SDCC and AVR tools give them; S-records without a termination
// record and HEX files with a DOS end-of-file character are read as objcopy
// reads them.

struct TextCase {
  const char* name;
  std::string file_name;
  std::string content;
  std::string format;  // what binsign-image must report
  std::uint64_t base;
};

std::vector<TextCase> TextCases() {
  const std::string data = HexRecord(0, 0x100, Pattern(16)) + HexRecord(0, 0x110, Pattern(16, 4));
  const std::string end = ":00000001FF\n";
  const std::string srec_data = "S11301000726456483A2C1E0FF1E3D5C7B9AB9D8F3\n";
  return {
      {"LeadingBlankLineWithoutHexName", "fw.dat", "\n" + data + end, "ihex", 0x100},
      {"LeadingBlanksAndCrLf", "fw.dat", "  \r\n\t\r\n" + data + end, "ihex", 0x100},
      {"SdccIhx", "fw.ihx", data + end, "ihex", 0x100},
      {"AvrEep", "fw.eep", "\n" + data + end, "ihex", 0x100},
      {"HexWithControlZAfterTheEnd", "fw.hex", data + end + "\x1A", "ihex", 0x100},
      {"SrecWithoutTermination", "fw.s19", "S0030000FC\n" + srec_data + "S5030001FB\n", "srec",
       0x100},
  };
}

class TextFiles : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextFiles, AreSignedInTheirOwnFormat) {
  const TextCase& c = GetParam();
  ScratchDir dir;
  const fs::path file = dir / c.file_name;
  WriteText(file, c.content);
  const fs::path flat = dir / "flat.bin";
  const std::string kind = c.format == "ihex" ? "-intel" : "-motorola";
  Shell("srec_cat " + Quote(file) + " " + kind + " -offset -" + Hex(c.base) + " -o " + Quote(flat) +
        " -binary");
  const Bytes image = ReadFileBytes(flat);
  const RunResult result = RunImageTool({file.string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.out.find("signed " + c.format + " at " +
                            [&] {
                              char text[16];
                              std::snprintf(text, sizeof text, "0x%08llX",
                                            static_cast<unsigned long long>(c.base));
                              return std::string(text);
                            }()),
            std::string::npos)
      << result.out;
  EXPECT_EQ(ReadBackFlat(dir, file, c.format, c.base), SignedByBinsign(dir, image));
  EXPECT_EQ(RunVerifier({file.string()}).exit_status, 0);
  if (c.format == "srec") {
    // Written back as it came: without S7, S8 or S9.
    EXPECT_EQ(LastLine(ReadText(file)).substr(0, 2), "S5") << ReadText(file);
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, TextFiles, ::testing::ValuesIn(TextCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Addresses where a record's form changes: HEX segment records up to 1 MiB
// and linear ones from there, S1/S2/S3 by the last byte's address (the
// start address included), and data up to the last byte below 4 GiB.

TEST(Addresses, SegmentAddressedHexCrossingOneMiB) {
  ScratchDir dir;
  const fs::path file = dir / "fw.hex";
  std::string text = HexRecord(2, 0, {0xF0, 0x00});
  const Bytes image = Pattern(64);
  for (std::uint16_t i = 0; i < 4; ++i) {
    text += HexRecord(0, static_cast<std::uint16_t>(0xFFC0 + 16 * i),
                      Bytes(image.begin() + 16 * i, image.begin() + 16 * (i + 1)));
  }
  WriteText(file, text + ":00000001FF\n");
  ASSERT_EQ(RunImageTool({file.string()}).exit_status, 0);
  EXPECT_EQ(ReadBackFlat(dir, file, "ihex", 0xFFFC0), SignedByBinsign(dir, image));
  EXPECT_EQ(RunVerifier({file.string()}).exit_status, 0);
}

struct HighestCase {
  std::string format;
  std::uint64_t end;       // where the signed image ends
  std::string data_type;   // S-record data records expected
  std::string start_type;  // and the termination record
};

class HighestAddress : public ::testing::TestWithParam<HighestCase> {};

TEST_P(HighestAddress, TheLastByteDecidesTheRecords) {
  const HighestCase& c = GetParam();
  ScratchDir dir;
  const fs::path raw = dir / "in.bin";
  WriteFileBytes(raw, Pattern(100));
  const std::uint64_t base = c.end - 136;
  const fs::path out = dir / (c.format == "ihex" ? "out.hex" : "out.srec");
  const RunResult result = RunImageTool({raw.string(), "--base", Hex(base), "-o", out.string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const std::string text = ReadText(out);
  if (c.format == "srec") {
    EXPECT_NE(text.find("\n" + c.data_type), std::string::npos) << text;
    EXPECT_EQ(LastLine(text).substr(0, 2), c.start_type) << text;
  }
  EXPECT_EQ(ReadBackFlat(dir, out, c.format, base), SignedByBinsign(dir, Pattern(100)));
  EXPECT_EQ(RunVerifier({out.string()}).exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, HighestAddress,
                         ::testing::Values(HighestCase{"srec", 0x10000, "S1", "S9"},
                                           HighestCase{"srec", 0x1000000, "S2", "S8"},
                                           HighestCase{"srec", 0x100000000, "S3", "S7"},
                                           HighestCase{"ihex", 0x100000000, "", ""}),
                         [](const auto& info) {
                           return info.param.format + "_EndingAt" + Hex(info.param.end).substr(2);
                         });

TEST(Addresses, SrecKeepsAStartAddressAboveItsDataAndItsCrLf) {
  ScratchDir dir;
  const fs::path file = dir / "fw.srec";
  WriteText(file, "S0030000FC\r\nS11301000726456483A2C1E0FF1E3D5C7B9AB9D8F3\r\nS70508000000F2\r\n");
  ASSERT_EQ(RunImageTool({file.string()}).exit_status, 0);
  const std::string text = ReadText(file);
  EXPECT_EQ(LastLine(text), "S70508000000F2");
  std::size_t lines = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
    EXPECT_EQ(text[at - 1], '\r') << "line " << lines + 1;
    ++lines;
  }
  EXPECT_GT(lines, 3U);
}

// ---------------------------------------------------------------------------
// A raw image that binsign signed stays raw for both tools, whatever its
// first bytes look like: its own trailer says what it is.

class SignedRawImage : public ::testing::TestWithParam<std::string> {};

std::string HeadName(const ::testing::TestParamInfo<std::string>& info) {
  static const char* const kNames[] = {"Elf", "IntelHex", "Srec"};
  return kNames[info.index];
}

TEST_P(SignedRawImage, VerifiesAndIsSignedAgainAsRaw) {
  ScratchDir dir;
  const fs::path file = dir / "fw.bin";
  Bytes image(GetParam().begin(), GetParam().end());
  const Bytes tail = Pattern(300);
  image.insert(image.end(), tail.begin(), tail.end());
  WriteFileBytes(file, image);
  ASSERT_EQ(RunBinsign({file.string()}).exit_status, 0);
  const Bytes signed_image = ReadFileBytes(file);
  const RunResult verified = RunVerifier({file.string()});
  EXPECT_EQ(verified.exit_status, 0) << verified.out << verified.err;
  const RunResult again = RunImageTool({file.string()});
  EXPECT_EQ(again.exit_status, 0) << again.err;
  EXPECT_NE(again.out.find("signed bin"), std::string::npos) << again.out;
  EXPECT_EQ(ReadFileBytes(file), signed_image);

  // Read back from a device: erased flash after the image.
  Bytes slot = signed_image;
  slot.resize(slot.size() + 4096, 0xFF);
  WriteFileBytes(file, slot);
  EXPECT_EQ(RunVerifier({"--slot", file.string()}).exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Heads, SignedRawImage,
    ::testing::Values(std::string("\x7F"
                                  "ELF\x01\x01\x01",
                                  7) +
                          std::string(45, '\0'),
                      // A first line that ends before the length field.
                      ":00000001FF\n:10000000000102030405060708090A0B0C0D0E0F78\n",
                      "S9030000FC\nS1130000000102030405060708090A0B0C0D0E0F74\n"),
    HeadName);

// ---------------------------------------------------------------------------
// What the verifier says of a load file, and what binsign-image refuses.

TEST(Verify, ASlotInAHexFileIsTheImageBeforeErasedFlash) {
  ScratchDir dir;
  Bytes slot = SignedByBinsign(dir, Pattern(500));
  slot.resize(slot.size() + 256, 0xFF);
  const fs::path file = dir / "slot.hex";
  MakeTextFile(dir, slot, 0x08000000, "ihex", file);
  EXPECT_EQ(RunVerifier({"--slot", file.string()}).exit_status, 0);
  EXPECT_EQ(RunVerifier({file.string()}).exit_status, 1);
}

TEST(Verify, ShowNamesTheImageLengthOfALoadFile) {
  ScratchDir dir;
  const fs::path file = dir / "fw.hex";
  MakeTextFile(dir, SignedByBinsign(dir, Pattern(200)), 0x08000000, "ihex", file);
  const RunResult shown = RunVerifier({"--show", file.string()});
  EXPECT_EQ(shown.exit_status, 0);
  EXPECT_NE(shown.out.find("  image length:     236\n"), std::string::npos) << shown.out;
  EXPECT_EQ(shown.out.find("file length"), std::string::npos) << shown.out;
}

TEST(Refused, AnEmptyRawFileAndAUniversalHex) {
  ScratchDir dir;
  const fs::path empty = dir / "fw.bin";
  WriteText(empty, "");
  const RunResult refused = RunImageTool({empty.string()});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.err, "binsign-image: " + empty.string() + ": an empty file\n");
  EXPECT_EQ(ReadText(empty), "");

  const fs::path universal = dir / "microbit.hex";
  WriteText(universal, HexRecord(0x0A, 0, {0x99, 0x00, 0xC0, 0xDE}) +
                           HexRecord(4, 0, {0x00, 0x00}) + HexRecord(0, 0, Pattern(16)) +
                           ":00000001FF\n");
  const RunResult split = RunImageTool({universal.string()});
  EXPECT_EQ(split.exit_status, 1);
  EXPECT_NE(
      split.err.find("line 1: a micro:bit Universal Hex holds several images: split it first"),
      std::string::npos)
      << split.err;
}

// ---------------------------------------------------------------------------
// A converted or rewritten file reaches the disk before it replaces the old
// name, and its folder after the rename: a crash then leaves the old file or
// the whole new one.

#ifdef BINSIGN_FAULT_SHIM
TEST(Durability, TheNewFileIsSyncedBeforeTheRenameAndItsFolderAfter) {
  if (!EmulatorCommand().empty()) GTEST_SKIP() << "the shim is built for the host";
  ScratchDir dir;
  const fs::path hex = dir / "fw.hex";
  MakeTextFile(dir, Pattern(1000), 0x08000000, "ihex", hex);
  const fs::path trace = dir / "trace";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{hex.string()},
        std::vector<std::string>{hex.string(), "-o", (dir / "out.srec").string()}}) {
    fs::remove(trace);
    const RunResult result = RunImageTool(
        arguments,
        {.env = {std::string("LD_PRELOAD=") + BINSIGN_FAULT_SHIM,
                 // Under ASan the shim comes before its runtime.
                 "ASAN_OPTIONS=verify_asan_link_order=0", "BINSIGN_SYNC_TRACE=" + trace.string()}});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    std::istringstream lines(ReadText(trace));
    std::vector<std::string> seen, after;
    std::string renamed;
    for (std::string line; std::getline(lines, line);) {
      (renamed.empty() ? seen : after).push_back(line);
      if (renamed.empty() && line.rfind("rename ", 0) == 0) {
        renamed = line.substr(7, line.find(' ', 7) - 7);
      }
    }
    ASSERT_FALSE(renamed.empty()) << ReadText(trace);
    EXPECT_NE(std::find(seen.begin(), seen.end(), "fsync " + fs::absolute(renamed).string()),
              seen.end())
        << ReadText(trace);
    // And the rename is durable once its folder is synced after it.
    EXPECT_NE(std::find(after.begin(), after.end(), "fsync " + fs::canonical(dir.path()).string()),
              after.end())
        << ReadText(trace);
  }
}
#endif

// A test killed at its time limit cannot remove its folder; the next
// ScratchDir removes the folders of processes that are gone, and no other.
TEST(ScratchFolders, ThoseOfEndedProcessesAreRemoved) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  const fs::path temp = fs::temp_directory_path();
  const fs::path left = temp / ("binsign-" + std::to_string(child) + "-left");
  const fs::path alive = temp / ("binsign-" + std::to_string(::getpid()) + "-alive");
  fs::create_directories(left / "inner");
  fs::create_directories(alive);
  { const ScratchDir next; }
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(alive));
  fs::remove_all(alive);
}

}  // namespace
}  // namespace binsign::testing
