// binsign-image through the real binary on real files, with tools nobody
// here wrote as the judges: objcopy (binutils) makes the HEX and S-record
// inputs and, with srec_cat (srecord), reads every written file back; the
// bytes must be exactly what binsign gives the same image as a .bin.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "image_support.h"
#include "test_support.h"

namespace binsign::testing {
namespace {

namespace fs = std::filesystem;

// Every test here is judged by objcopy and srec_cat: without them the suite
// skips, naming what to install, instead of failing as if the bytes were
// wrong.
class OutsideJudges : public ::testing::Environment {
 public:
  // A skip in a global environment's SetUp skips the whole program's tests, not one suite. That
  // holds for jq too, although only the test of the verifier's JSON output runs it.
  void SetUp() override {
    const std::string missing =
        MissingPrograms({{"objcopy", "binutils"}, {"srec_cat", "srecord"}, {"jq", "jq"}});
    if (!missing.empty()) GTEST_SKIP() << missing;
  }
};
// Registered while statics are initialised, because gtest must know the environment before the
// tests start. gtest owns the object from here on, so nothing in this file deletes it.
[[maybe_unused]] auto* const kOutsideJudges =
    ::testing::AddGlobalTestEnvironment(new OutsideJudges);

// ---------------------------------------------------------------------------
// The same bytes as binsign, in every format, at every base that firmware
// uses, for the lengths where the layout's rules change.

struct SignCase {
  std::string format;  // ihex, srec or binary (a .bin in place)
  std::size_t size;
  // Stays 0 for binary, as a .bin carries no addresses.
  std::uint64_t base;
  // Whether the image has been through binsign before it is put into the format, so that the tool
  // meets an old trailer and not bare firmware.
  bool already_signed;
};

// gtest takes only letters, digits and underscores in a parameter name and wants each name once,
// so the name is built from all four fields. An unsigned 36-byte HEX case at 0x08000000 becomes
// ihex_36_at_8000000_unsigned.
std::string CaseName(const ::testing::TestParamInfo<SignCase>& info) {
  const SignCase& c = info.param;
  char base[24];
  std::snprintf(base, sizeof base, "%llX", static_cast<unsigned long long>(c.base));
  return c.format + "_" + std::to_string(c.size) + "_at_" + base +
         (c.already_signed ? "_signed" : "_unsigned");
}

// Gives 132 cases: ihex and srec have 2 signed states times 4 bases times 7 sizes, plus one 3 MiB
// case per state, which is 58 each; binary has one base and so 16.
std::vector<SignCase> SignCases() {
  // 1..35: short images, padded; 36: one marker position; 71/72: either
  // side of the smallest signed image; 5000 spans records and a few KiB;
  // 3 MiB crosses 64 KiB address records many times.
  const std::vector<std::size_t> sizes{1, 35, 36, 71, 72, 100, 5000};
  const std::vector<std::uint64_t> bases{0, 0x08000000, 0x10000000, 0xFFFF0000};
  std::vector<SignCase> cases;
  for (const std::string format : {"ihex", "srec", "binary"}) {
    for (const bool already_signed : {false, true}) {
      for (const std::uint64_t base : bases) {
        if (format == "binary" && base != 0) continue;
        for (const std::size_t size : sizes) cases.push_back({format, size, base, already_signed});
      }
      // Added once per format and state, outside the loop over the bases, to keep the slow large
      // case from being multiplied by four. 3 MiB spans 48 windows of 64 KiB.
      cases.push_back({format, 3 << 20, format == "binary" ? 0U : 0x08000000U, already_signed});
    }
  }
  return cases;
}

class SignedLikeBinsign : public ::testing::TestWithParam<SignCase> {};

// The image goes into the format, is signed in place, and is then decoded by other tools and
// compared with binsign's result for the same bytes. A second signing and the verifier follow on
// the same file, so the order of the steps matters.
TEST_P(SignedLikeBinsign, InPlaceReadBackByOtherTools) {
  const SignCase& c = GetParam();
  ScratchDir dir;
  Bytes image = Pattern(c.size, static_cast<std::uint8_t>(c.size));
  // From here on the signed bytes are the input. What is expected is then binsign's answer to its
  // own output, which covers replacing or renewing a trailer without fixing here what binsign does
  // with one.
  if (c.already_signed) image = SignedByBinsign(dir, image);
  const Bytes expected = SignedByBinsign(dir, image);

  const std::string extension = c.format == "ihex" ? ".hex" : c.format == "srec" ? ".srec" : ".bin";
  const fs::path file = dir / ("fw" + extension);
  if (c.format == "binary") {
    WriteFileBytes(file, image);
  } else {
    MakeTextFile(dir, image, c.base, c.format, file);
  }
  const RunResult result = RunImageTool({file.string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const std::string shown = c.format == "binary" ? "bin" : c.format;
  char base[24];
  std::snprintf(base, sizeof base, "0x%08llX", static_cast<unsigned long long>(c.base));
  // rfind with position 0 can match only at the start, so this is a test for a prefix. The size in
  // the line is that of the signed image, not of the input; the digest that follows is left
  // unchecked here.
  EXPECT_EQ(result.out.rfind(file.string() + ": signed " + shown + " at " + base + ", " +
                                 std::to_string(expected.size()) + " bytes, SHA-1 ",
                             0),
            0U)
      << result.out;

  const Bytes flat =
      c.format == "binary" ? ReadFileBytes(file) : ReadBackFlat(dir, file, c.format, c.base);
  EXPECT_EQ(flat, expected);

  // Signing twice gives the same file, and the verifier agrees.
  const Bytes once = ReadFileBytes(file);
  // The comparison below is of the file itself and not of the decoded image, so a second signing
  // must also leave the records' layout and line ends alone.
  ASSERT_EQ(RunImageTool({"-q", file.string()}).exit_status, 0);
  EXPECT_EQ(ReadFileBytes(file), once);
  const RunResult verified = RunVerifier({file.string()});
  EXPECT_EQ(verified.out, file.string() + ": OK\n") << verified.err;
}

INSTANTIATE_TEST_SUITE_P(Formats, SignedLikeBinsign, ::testing::ValuesIn(SignCases()), CaseName);

// ---------------------------------------------------------------------------
// Conversions: one signing, any output, the same bytes.

struct ConvertCase {
  // Becomes the last part of the test's name, so it has to be unique and free of punctuation.
  const char* name;
  const char* input;   // ihex, srec or binary
  const char* output;  // file name of the output
  // How to decode the output: "binary" compares the file's bytes directly, while ihex and srec are
  // handed to ReadBackFlat as objcopy's format name.
  const char* read_back;
};

class Conversions : public ::testing::TestWithParam<ConvertCase> {};

// The input and the image are the same in each case and only the formats on either side differ, so
// one expected value serves for all of them.
TEST_P(Conversions, WriteTheSameSignedBytes) {
  const ConvertCase& c = GetParam();
  ScratchDir dir;
  const std::uint64_t base = 0x08000000;
  const Bytes image = Pattern(4000);
  const Bytes expected = SignedByBinsign(dir, image);
  const std::string input_format = c.input;
  // Neither name tells the format and no --input-format is given, so the tool has to recognise the
  // input by its content.
  const fs::path input = dir / (input_format == "binary" ? "in.img" : "in.txt");
  if (input_format == "binary") {
    WriteFileBytes(input, image);
  } else {
    MakeTextFile(dir, image, base, input_format, input);
  }
  const Bytes input_before = ReadFileBytes(input);
  const fs::path output = dir / c.output;
  std::vector<std::string> arguments{input.string(), "-o", output.string()};
  // A raw image has no addresses of its own. Without the option the output would not lie at
  // 0x08000000, where ReadBackFlat looks for it.
  if (input_format == "binary") arguments.push_back("--base=0x08000000");
  const RunResult result = RunImageTool(arguments);
  ASSERT_EQ(result.exit_status, 0) << result.err;
  // The line names the file written, not the input.
  EXPECT_EQ(result.out.rfind(output.string() + ": signed ", 0), 0u) << result.out;
  EXPECT_EQ(ReadFileBytes(input), input_before) << "the input must not change";
  const std::string read_back = c.read_back;
  const Bytes flat =
      read_back == "binary" ? ReadFileBytes(output) : ReadBackFlat(dir, output, read_back, base);
  EXPECT_EQ(flat, expected);
  EXPECT_EQ(RunVerifier({output.string()}).exit_status, 0);
}

// No case passes --format, so the extension of the output has to decide: .s37 and .mot both mean
// S-records, .hex and .ihex both mean Intel HEX.
INSTANTIATE_TEST_SUITE_P(Formats, Conversions,
                         ::testing::Values(ConvertCase{"HexToBin", "ihex", "out.bin", "binary"},
                                           ConvertCase{"HexToSrec", "ihex", "out.s37", "srec"},
                                           ConvertCase{"SrecToHex", "srec", "out.hex", "ihex"},
                                           ConvertCase{"BinToHex", "binary", "out.ihex", "ihex"},
                                           ConvertCase{"BinToSrec", "binary", "out.mot", "srec"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A plain TEST beside the parameterised class of the same name is allowed, because the
// instantiated tests belong to the suite Formats/Conversions and this one to Conversions. gtest
// rejects two fixture classes within one suite.
TEST(Conversions, OutputFormatFromTheOptionOrRefused) {
  ScratchDir dir;
  const fs::path input = dir / "in.hex";
  MakeTextFile(dir, Pattern(500), 0x1000, "ihex", input);
  const fs::path output = dir / "out.firmware";
  // With an extension that names no format and no option, the tool must stop before it creates the
  // output. Status 1 marks a run that failed, against 2 for a wrong call further down.
  const RunResult unnamed = RunImageTool({input.string(), "-o", output.string()});
  EXPECT_EQ(unnamed.exit_status, 1);
  EXPECT_NE(unnamed.err.find("--format"), std::string::npos) << unnamed.err;
  EXPECT_FALSE(fs::exists(output));
  ASSERT_EQ(RunImageTool({input.string(), "-o", output.string(), "--format", "srec"}).exit_status,
            0);
  // The extension is still unknown here, so the S0 header record at the front shows that the
  // option alone chose the format.
  EXPECT_EQ(ReadText(output).substr(0, 2), "S0");
  EXPECT_EQ(RunVerifier({output.string()}).exit_status, 0);
  // "hex" names Intel HEX, as in the help text and the refusal's list.
  const fs::path hex = dir / "out.image";
  ASSERT_EQ(RunImageTool({input.string(), "-o", hex.string(), "--format", "hex"}).exit_status, 0);
  EXPECT_EQ(ReadText(hex).substr(0, 1), ":");
  const RunResult wrong = RunImageTool({input.string(), "-o", hex.string(), "--format", "elf"});
  EXPECT_EQ(wrong.exit_status, 2);
  EXPECT_NE(wrong.err.find("ihex (or hex), srec or bin"), std::string::npos) << wrong.err;
}

// ---------------------------------------------------------------------------
// Recognised by content: a raw image that merely starts like a record stays
// raw in both tools; a file named .hex whose content is no HEX is refused,
// never signed as raw.

TEST(Recognition, RawImagesThatStartLikeRecordsStayRaw) {
  // The starts range from the mere head of a record to a whole one. ":020000040800F2" is a
  // complete address record, since 02+04+08 is 0x0E and F2 brings the sum to 0x100, but the X
  // after it spoils the line. One plausible record must not be enough to take a file for text.
  for (const std::string start :
       {":10000000", "S1130000", ":020000040800F2X", "S00600004844521B"}) {
    ScratchDir dir;
    Bytes image(start.begin(), start.end());
    const Bytes tail = Pattern(200);
    image.insert(image.end(), tail.begin(), tail.end());
    const fs::path file = dir / "fw.img";
    WriteFileBytes(file, image);
    const RunResult result = RunImageTool({file.string()});
    ASSERT_EQ(result.exit_status, 0) << start << ": " << result.err;
    EXPECT_NE(result.out.find(": signed bin at "), std::string::npos) << result.out;
    // The reference is made in the same directory under another name, so computing it does not
    // disturb the file being checked.
    EXPECT_EQ(ReadFileBytes(file), SignedByBinsign(dir, image)) << start;
    const RunResult verified = RunVerifier({"--json", file.string()});
    EXPECT_EQ(verified.exit_status, 0) << start;
    // The verifier's JSON names a format only when it read the file as one of the formats, so the
    // missing field shows that it took this file as raw too.
    EXPECT_EQ(verified.out.find("\"format\""), std::string::npos) << verified.out;
  }
}

TEST(Recognition, ANamedFormatWhoseContentIsNotThatFormatIsRefused) {
  ScratchDir dir;
  const fs::path file = dir / "fw.hex";
  // The end record on the second line is valid, so only the z in the first stands between this
  // file and a readable one. The name promises HEX, and that turns the bad digit into an error
  // instead of a sign of raw data.
  WriteText(file, ":10000000zz\n:00000001FF\n");
  const RunResult result = RunImageTool({file.string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "binsign-image: " + file.string() + ": line 1: 'z' is not a hex digit\n");
  EXPECT_EQ(ReadText(file), ":10000000zz\n:00000001FF\n");
  // --input-format=bin says what the name does not.
  ASSERT_EQ(RunImageTool({"--input-format=bin", file.string()}).exit_status, 0);
}

// ---------------------------------------------------------------------------
// Malformed files: refused with the file, the line (or ELF field) and the
// fault; nothing written; the verifier names the same fault.

struct BadFile {
  const char* name;
  // The extension matters: it tells the tool which format to hold the content to, so that damage
  // is reported and the file is not signed as raw.
  const char* file_name;
  // A std::string, because the ELF cases contain zero bytes, at which a C string would end.
  std::string content;
  const char* message;  // what stderr must contain
  // Put before the file operand in the calls of both tools. Empty in each case but the one that
  // needs a range.
  std::vector<std::string> options;
};

// Builds the 52 bytes of a 32-bit little-endian ELF header with only the fields that these cases
// need; the rest stays zero. Nothing checks that phoff points into the file, which is what lets a
// case point outside it.
std::string ElfHeader32(std::uint32_t phoff, std::uint16_t phnum) {
  std::string header(52, '\0');
  header[0] = 0x7F;
  header[1] = 'E';
  header[2] = 'L';
  header[3] = 'F';
  header[4] = 1;  // 32-bit
  header[5] = 1;  // little-endian
  header[6] = 1;
  // Writes the offset with its low byte first, as header byte 5 announces. 4096 is 0x1000 and
  // gives the bytes 00 10 00 00 at positions 28 to 31.
  for (int i = 0; i < 4; ++i) header[28 + i] = static_cast<char>(phoff >> (8 * i));
  header[42] = 32;  // e_phentsize
  // Only the low byte of the 16-bit count is stored, so phnum must stay below 256.
  header[44] = static_cast<char>(phnum);
  return header;
}

// One PT_LOAD program header whose bytes lie past the end of a small file.
std::string ElfWithSegmentOutside() {
  // The program header follows the file header directly, so its own position is valid and the
  // fault lies in the segment alone. The whole file has 52 + 32 = 84 bytes, and the segment claims
  // 0x1000 bytes from offset 128.
  std::string file = ElfHeader32(52, 1);
  std::string entry(32, '\0');
  entry[0] = 1;                         // PT_LOAD
  entry[4] = static_cast<char>(0x80);   // p_offset 128
  entry[16] = static_cast<char>(0x00);  // p_filesz 0x1000
  entry[17] = 0x10;
  return file + entry;
}

std::vector<BadFile> BadFiles() {
  // Some cases sit right at a limit. HexAddressBeyond4GiB puts 16 bytes at 0xFFFFFFF8, so the last
  // 8 pass 4 GiB. OverlapWithOtherBytes covers 0 to 3 and then 2 to 5, so the first clash is at 2.
  // TooLargeForTheLengthField has data at 0 and up to 0xFFFFFFF4; its range makes one image of
  // both, and 36 bytes of trailer bring that to 0x100000018, more than 32 bits hold.
  return {
      {"BadChecksum",
       "fw.hex",
       ":0400000001020304F2\n:0400040001020304EF\n:00000001FF\n",
       "line 2: bad checksum",
       {}},
      {"NonHexDigit",
       "fw.hex",
       ":0400000001020304F2\n:04000400010G0304EE\n:00000001FF\n",
       "line 2: 'G' is not a hex digit",
       {}},
      {"OddDigitCount",
       "fw.hex",
       ":0400000001020304F2\n:0400040001020304E\n:00000001FF\n",
       "line 2: odd number of hex digits",
       {}},
      {"WrongByteCount",
       "fw.hex",
       ":0400000001020304F2\n:0500040001020304EA\n:00000001FF\n",
       "line 2: byte count 5 does not match the record's 4 data bytes",
       {}},
      {"UnknownRecordType",
       "fw.hex",
       ":0400000001020304F2\n:00000006FA\n:00000001FF\n",
       "line 2: unknown record type 0x06",
       {}},
      {"DataAfterTheEnd",
       "fw.hex",
       ":0400000001020304F2\n:00000001FF\n:0400040001020304EE\n",
       "line 3: data after the end record",
       {}},
      {"NoEndRecord",
       "fw.hex",
       ":0400000001020304F2\n:0400040001020304EE\n",
       "line 2: no end record",
       {}},
      {"Truncated", "fw.hex", ":0400000001020304F2\n:04000400010203", "line 2: byte count 4", {}},
      {"NoData", "fw.hex", ":00000001FF\n", "no data", {}},
      {"OverlapWithOtherBytes",
       "fw.hex",
       ":0400000001020304F2\n:0400020009090909D6\n:00000001FF\n",
       "overlapping records with different bytes at 0x00000002",
       {}},
      {"HexAddressBeyond4GiB",
       "fw.hex",
       ":02000004FFFFFC\n:10FFF800000102030405060708090A0B0C0D0E0F81\n:00000001FF\n",
       "line 2: address beyond 4 GiB",
       {}},
      {"SrecBadChecksum",
       "fw.srec",
       "S00600004844521B\nS1070000010203040B\nS9030000FC\n",
       "line 2: bad checksum",
       {}},
      {"SrecCountDisagrees",
       "fw.srec",
       "S00600004844521B\nS107000001020304EE\nS5030002FA\nS9030000FC\n",
       "line 3: count record says 2 data records, the file has 1",
       {}},
      {"HexMoreDataThanItsCount",
       "fw.hex",
       ":040000000102030405ED\n:00000001FF\n",
       "line 1: byte count 4 does not match the record's 5 data bytes",
       {}},
      {"ElfHeadersOutside",
       "fw.elf",
       ElfHeader32(4096, 2),
       "ELF e_phoff: the program headers lie outside the file",
       {}},
      {"ElfSegmentOutside",
       "fw.elf",
       ElfWithSegmentOutside(),
       "ELF program header 0: p_offset and p_filesz lie outside the file",
       {}},
      {"TooLargeForTheLengthField",
       "fw.hex",
       ":0400000001020304F2\n:020000040000FA\n:02000004FFFFFC\n:04FFF0000102030403\n:00000001FF\n",
       "too large to sign",
       {"--range=0:0x100000000"}},
      {"LineTooLong",
       "fw.hex",
       ":0400000001020304F2\n" + std::string(5000, '0') + "\n",
       "line 2: line too long for a record",
       {}},
  };
}

class MalformedFiles : public ::testing::TestWithParam<BadFile> {};

// Runs three calls on one file: signing in place, converting, and verifying. The later ones count
// on the earlier ones having left the file as it was, which is checked first.
TEST_P(MalformedFiles, AreRefusedWithTheLineAndNothingIsWritten) {
  const BadFile& c = GetParam();
  ScratchDir dir;
  const fs::path file = dir / c.file_name;
  WriteText(file, c.content);
  std::vector<std::string> arguments = c.options;
  arguments.push_back(file.string());
  const RunResult result = RunImageTool(arguments);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  // The message must begin with the program and the file, while the fault itself may stand
  // anywhere after them, as a line number can come in between.
  EXPECT_EQ(result.err.rfind("binsign-image: " + file.string() + ": ", 0), 0U) << result.err;
  EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  EXPECT_EQ(ReadText(file), c.content);
  // The input is the one entry expected in the directory, so a temporary file left by the refused
  // run would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
      << "nothing is left beside the file";

  // Converting is refused the same way, and creates nothing.
  arguments.insert(arguments.end(), {"-o", (dir / "out.bin").string()});
  EXPECT_EQ(RunImageTool(arguments).exit_status, 1);
  EXPECT_FALSE(fs::exists(dir / "out.bin"));

  // Built afresh from the options, because the list above now ends in -o and an output name.
  std::vector<std::string> verify = c.options;
  verify.push_back(file.string());
  const RunResult checked = RunVerifier(verify);
  // The verifier's status tells two things apart: 2 means that it could not make sense of the
  // file, 1 that it read an image which does not pass. This one case is well-formed text, so it
  // gets 1 where the others get 2.
  if (std::string(c.name) == "TooLargeForTheLengthField") {
    EXPECT_EQ(checked.exit_status, 1) << checked.err;  // readable, but no signed image
  } else {
    EXPECT_EQ(checked.exit_status, 2);
    EXPECT_NE(checked.err.find(c.message), std::string::npos) << checked.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, MalformedFiles, ::testing::ValuesIn(BadFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Overlaps, TheSameBytesTwiceAreAccepted) {
  ScratchDir dir;
  const fs::path file = dir / "fw.hex";
  MakeTextFile(dir, Pattern(300), 0x2000, "ihex", file);
  std::string text = ReadText(file);
  // The first data record again, at the end.
  const std::size_t first = text.find("\n:10") + 1;
  const std::string repeated = text.substr(first, text.find('\n', first) - first + 1);
  // The copy goes in front of the end record, since data behind it would be refused for that
  // reason and the overlap never looked at.
  text.insert(text.rfind(":00000001FF"), repeated);
  WriteText(file, text);
  ASSERT_EQ(RunImageTool({file.string()}).exit_status, 0);
  EXPECT_EQ(ReadBackFlat(dir, file, "ihex", 0x2000), SignedByBinsign(dir, Pattern(300)));
}

// ---------------------------------------------------------------------------
// Sparse files: data far apart is refused with the regions; a range picks
// the image and the rest passes through; gaps stay gaps.

class SparseFile : public ::testing::Test {
 protected:
  // An application at 0x08000000 and an option-byte record at 0x1FFFF800,
  // as a vendor tool writes them.
  void SetUp() override {
    // The two parts are made separately and joined by srec_cat. With 16 data bytes per record the
    // 16 option bytes fill exactly one record, which OptionRecordLines relies on to find them.
    MakeTextFile(dir_, Pattern(1000), 0x08000000, "ihex", application_);
    const Bytes options = Pattern(16, 0xA5);
    MakeTextFile(dir_, options, 0x1FFFF800, "ihex", option_bytes_);
    Shell("srec_cat " + Quote(application_) + " -intel " + Quote(option_bytes_) + " -intel -o " +
          Quote(file_) + " -intel -obs=16");
    // Taken before the tool runs, as the text to compare with afterwards.
    option_record_ = OptionRecordLines(file_);
    // Without this, a search that finds nothing before and after would compare two empty strings
    // and pass.
    ASSERT_FALSE(option_record_.empty());
  }

  // The lines that carry the option bytes: their address record and data.
  static std::string OptionRecordLines(const fs::path& file) {
    std::istringstream lines(ReadText(file));
    std::string result;
    for (std::string line; std::getline(lines, line);) {
      // The address record sets the upper half to 0x1FFF, and the data record has 16 bytes at
      // offset 0xF800, together 0x1FFFF800. The application ends far below offset 0xF800 in its
      // own 64 KiB, so none of its records match.
      if (line.rfind(":020000041FFF", 0) == 0 || line.rfind(":10F800", 0) == 0) {
        result += line + "\n";
      }
    }
    return result;
  }

  // Must stay the first member: the paths below are initialised from it, and members are set up in
  // the order of their declaration.
  ScratchDir dir_;
  fs::path application_ = dir_ / "application.hex";
  fs::path option_bytes_ = dir_ / "options.hex";
  fs::path file_ = dir_ / "fw.hex";
  std::string option_record_;
};

TEST_F(SparseFile, SeparateRegionsAreListedWithAHint) {
  const std::string before = ReadText(file_);
  const RunResult result = RunImageTool({file_.string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("data in 2 separate regions"), std::string::npos) << result.err;
  // Ends are exclusive: 1000 is 0x3E8, so the region ends at 0x080003E8. The range that the hint
  // suggests adds the 36 bytes of the trailer and ends at 0x0800040C.
  EXPECT_NE(result.err.find("start 0x08000000  end 0x080003E8  size 1000"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("start 0x1FFFF800  end 0x1FFFF810  size 16"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("--range 0x08000000:0x0800040C (the trailer at 0x080003E8:0x0800040C"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(ReadText(file_), before);
  // The verifier cannot choose between the regions either, so it reports the file as unreadable
  // and not as unsigned.
  EXPECT_EQ(RunVerifier({file_.string()}).exit_status, 2);
}

TEST_F(SparseFile, ARangePicksTheImageAndTheRestPassesThroughUnchanged) {
  // The range is 1 MiB wide although the data is 1000 bytes. The result must equal that of the
  // bare image, so the image ends at its last data byte and is not filled up to the end of the
  // range.
  const RunResult result = RunImageTool({"--range", "0x08000000:0x08100000", file_.string()});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(OptionRecordLines(file_), option_record_);
  const fs::path image = dir_ / "image.bin";
  // objcopy names the runs of adjoining data in a HEX file .sec1, .sec2 and so on. Without the
  // choice of one section, the flat file would reach from 0x08000000 to the option bytes, some 384
  // MiB, and break the file limit that Shell sets.
  Shell("objcopy -I ihex -O binary --gap-fill 0xff " + Quote(file_) + " --only-section .sec1 " +
        Quote(image));
  EXPECT_EQ(ReadFileBytes(image), SignedByBinsign(dir_, Pattern(1000)));
  EXPECT_EQ(RunVerifier({"--range=0x08000000:0x08100000", file_.string()}).exit_status, 0);
  // Converted to a .bin, only the image is there.
  const fs::path bin = dir_ / "out.bin";
  ASSERT_EQ(RunImageTool({"--range=0x08000000:0x08100000", file_.string(), "-o", bin.string()})
                .exit_status,
            0);
  EXPECT_EQ(ReadFileBytes(bin), SignedByBinsign(dir_, Pattern(1000)));
}

// The data lies at 0x1000 to 0x1064 and from 0x1200, which leaves a gap of 412 bytes. It must
// count as the fill byte in the digest and still be missing from the file.
TEST(Gaps, StayGapsAndAreSignedAsTheFillByte) {
  ScratchDir dir;
  const fs::path low = dir / "low.hex";
  const fs::path high = dir / "high.hex";
  const fs::path file = dir / "fw.hex";
  MakeTextFile(dir, Pattern(100), 0x1000, "ihex", low);
  MakeTextFile(dir, Pattern(100, 3), 0x1200, "ihex", high);
  Shell("srec_cat " + Quote(low) + " -intel " + Quote(high) + " -intel -o " + Quote(file) +
        " -intel -obs=16");
  for (const std::string fill : {"0xFF", "0x00"}) {
    // Each fill value gets its own copy, because signing in place changes the file and the second
    // pass needs unsigned input.
    const fs::path copy = dir / ("fill" + fill + ".hex");
    fs::copy_file(file, copy);
    ASSERT_EQ(RunImageTool({"--fill=" + fill, copy.string()}).exit_status, 0);
    // Starts as 612 fill bytes, over which the two parts are laid at 0 and 0x200. What stays of
    // the fill is the gap as the digest must see it.
    Bytes image(0x200 + 100, static_cast<std::uint8_t>(std::stoi(fill, nullptr, 16)));
    const Bytes a = Pattern(100);
    const Bytes b = Pattern(100, 3);
    std::copy(a.begin(), a.end(), image.begin());
    std::copy(b.begin(), b.end(), image.begin() + 0x200);
    const fs::path flat = dir / "flat.bin";
    Shell("objcopy -I ihex -O binary --gap-fill " + fill + " " + Quote(copy) + " " + Quote(flat));
    EXPECT_EQ(ReadFileBytes(flat), SignedByBinsign(dir, image)) << fill;
    // No record covers the gap: flashing it leaves erased flash alone.
    EXPECT_EQ(ReadText(copy).find(":10108000"), std::string::npos);
    // The fill value is not read from the file, so the verifier has to be told the same one; with
    // another value the gap would hash differently.
    EXPECT_EQ(RunVerifier({"--fill=" + fill, copy.string()}).exit_status, 0);
  }
  // A gap wider than --max-gap splits the data.
  EXPECT_EQ(RunImageTool({"--max-gap=0x100", file.string()}).exit_status, 1);
}

// ---------------------------------------------------------------------------
// What a written file keeps of the input.

TEST(TextLayout, LineEndsRecordSizesStartAddressHeaderAndCountAreKept) {
  // Both halves set unusual properties through srec_cat, sign, and look for them in the text,
  // since a flat read-back would not show them.
  ScratchDir dir;
  const fs::path hex = dir / "fw.hex";
  const fs::path raw = dir / "in.bin";
  WriteFileBytes(raw, Pattern(1000));
  // 32-byte records, CR LF, a start linear address.
  Shell("srec_cat " + Quote(raw) +
        " -binary -offset 0x08000000 -execution-start-address "
        "0x08000101 -o " +
        Quote(hex) + " -intel -obs=32 -crlf");
  ASSERT_EQ(RunImageTool({hex.string()}).exit_status, 0);
  const std::string text = ReadText(hex);
  // A record at offset 0 with 0x20 data bytes, where the check below rules out the common 0x10.
  EXPECT_NE(text.find(":20000000"), std::string::npos) << text.substr(0, 200);
  EXPECT_EQ(text.find(":10000000"), std::string::npos);
  // The start address record: 04+05+08+01+01 is 0x13, so its checksum is ED. The CR LF in the
  // pattern checks the line end along with it.
  EXPECT_NE(text.find(":0400000508000101ED\r\n"), std::string::npos);
  // The end record has 11 characters and its line end 2, so it must begin 13 from the end, with
  // nothing after it.
  EXPECT_EQ(text.rfind(":00000001FF\r\n"), text.size() - 13);

  const fs::path srec = dir / "fw.s19";
  Shell("srec_cat " + Quote(raw) +
        " -binary -offset 0x4000 -execution-start-address 0x4001 "
        "-header HDR -o " +
        Quote(srec) + " -motorola -obs=20 -enable=data-count");
  ASSERT_EQ(RunImageTool({srec.string()}).exit_status, 0);
  const std::string records = ReadText(srec);
  EXPECT_EQ(records.rfind("S0060000484452", 0), 0U) << records.substr(0, 60);
  // The count byte 0x17 is 23: 2 address bytes, 20 data bytes and the checksum.
  EXPECT_NE(records.find("\nS1174000"), std::string::npos);  // 20 data bytes a record
  // The count has to be worked out again and not copied. 1000 bytes fill 50 records of 20; with
  // the trailer there are 1036, which take 52, or 0x34.
  EXPECT_NE(records.find("\nS5030034"), std::string::npos);  // 52 data records now
  EXPECT_NE(records.find("\nS9034001"), std::string::npos);
  EXPECT_EQ(ReadBackFlat(dir, srec, "srec", 0x4000), SignedByBinsign(dir, Pattern(1000)));
}

TEST(TextLayout, RecordTypesFollowTheHighestAddress) {
  ScratchDir dir;
  const fs::path raw = dir / "in.bin";
  WriteFileBytes(raw, Pattern(300));
  // S1, S2 and S3 records carry addresses of 2, 3 and 4 bytes and go with the end records S9, S8
  // and S7. The input is raw, so --base alone sets the addresses. From the second pass on, the
  // output replaces the one before.
  for (const auto& [base, data, end] :
       {std::tuple<std::string, std::string, std::string>{"0x100", "S1", "S9"},
        {"0x10000", "S2", "S8"},
        {"0x08000000", "S3", "S7"}}) {
    const fs::path out = dir / "out.srec";
    ASSERT_EQ(RunImageTool({raw.string(), "-o", out.string(), "--base", base}).exit_status, 0);
    const std::string text = ReadText(out);
    EXPECT_NE(text.find("\n" + data), std::string::npos) << base;
    EXPECT_NE(text.find("\n" + end), std::string::npos) << base;
  }
}

// ---------------------------------------------------------------------------
// Several files, permissions, locks, and the whole-or-nothing guarantee.

TEST(SeveralFiles, EachIsSignedOrNamedAndTheRunGoesOn) {
  ScratchDir dir;
  const fs::path first = dir / "a.hex";
  const fs::path bad = dir / "b.hex";
  const fs::path last = dir / "c.srec";
  MakeTextFile(dir, Pattern(200), 0x1000, "ihex", first);
  WriteText(bad, ":0400000001020304F2\n");
  MakeTextFile(dir, Pattern(300), 0x2000, "srec", last);
  // The faulty file stands in the middle, so a run that stopped at the first error would leave the
  // last one unsigned.
  const RunResult result = RunImageTool({first.string(), bad.string(), last.string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 2) << result.out;
  EXPECT_NE(result.out.find(first.string() + ": signed ihex at 0x00001000, 236 bytes"),
            std::string::npos);
  EXPECT_NE(result.out.find(last.string() + ": signed srec at 0x00002000, 336 bytes"),
            std::string::npos);
  // Compared as a whole, so the two good files may not add anything to the error output.
  EXPECT_EQ(result.err, "binsign-image: " + bad.string() +
                            ": line 1: no end record (the file ends without type 01)\n");
  // The file is already signed by now; a quiet run over it prints nothing.
  EXPECT_EQ(RunImageTool({"--quiet", first.string()}).out, "");
}

// Every refused open names its reason, where binsign has only its fixed
// line.
TEST(InPlace, AFileThatCannotBeOpenedSaysWhy) {
  ScratchDir dir;
  const fs::path read_only = dir / "ro.hex";
  MakeTextFile(dir, Pattern(100), 0x1000, "ihex", read_only);
  // Read permission is left, so that the refusal is about writing and not about reading.
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  const struct {
    fs::path path;
    const char* reason;
  } kCases[] = {{dir / "missing.hex", "no such file"},
                {dir.path(), "not a regular file"},
                {read_only, "read-only"}};
  for (const auto& c : kCases) {
    const RunResult result = RunImageTool({c.path.string()});
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "binsign-image: " + c.path.string() +
                              ": cannot be opened for signing in place: " + c.reason + "\n");
  }
}

// Signed through a symbolic link, the file it names is signed and the link
// stays a link.
TEST(InPlace, ThroughASymbolicLinkTheTargetIsSigned) {
  ScratchDir dir;
  const fs::path target = dir / "target.hex";
  const fs::path link = dir / "fw.hex";
  MakeTextFile(dir, Pattern(300), 0x1000, "ihex", target);
  // The link holds only the file name, which is resolved against the link's own directory.
  fs::create_symlink(target.filename(), link);
  ASSERT_EQ(RunImageTool({link.string()}).exit_status, 0);
  // Renaming a finished file over the path given would put a regular file where the link was, so
  // the link has to be followed before anything is replaced.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBackFlat(dir, target, "ihex", 0x1000), SignedByBinsign(dir, Pattern(300)));
}

TEST(InPlace, KeepsThePermissionsOfTheFileItReplaces) {
  ScratchDir dir;
  const fs::path file = dir / "fw.hex";
  MakeTextFile(dir, Pattern(200), 0x1000, "ihex", file);
  // 0640 is neither the 0600 of a private temporary file nor the 0644 that a umask of 022 gives,
  // so neither could pass for the kept mode.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(RunImageTool({file.string()}).exit_status, 0);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // 07777 leaves the permission bits and drops the file type, which st_mode holds as well.
  EXPECT_EQ(info.st_mode & 07777, 0640U);
}

// A new output file gets what any new file gets: 0666 less the umask, not
// the private mode of the temporary file it is written as.
TEST(NewOutput, GetsTheUmasksPermissions) {
  ScratchDir dir;
  const fs::path input = dir / "fw.hex";
  MakeTextFile(dir, Pattern(200), 0x1000, "ihex", input);
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{002}}) {
    // A new name in each pass, since an existing output could bring its own mode along. The number
    // is decimal, so 022 gives out-18.srec.
    const fs::path output = dir / ("out-" + std::to_string(mask) + ".srec");
    // The umask belongs to the whole process and is inherited by the tool. It is put back right
    // after the run and before the assertions, so that a failure cannot carry it into other tests.
    const mode_t old = ::umask(mask);
    const RunResult result = RunImageTool({input.string(), "-o", output.string()});
    ::umask(old);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    struct stat info {};
    ASSERT_EQ(::stat(output.c_str(), &info), 0);
    // Masks 022, 027 and 002 give 0644, 0640 and 0664.
    EXPECT_EQ(info.st_mode & 07777, 0666U & ~mask) << "umask " << std::oct << mask;
  }
}

// The file is signed, but a build script that reads the line must not be
// told all went well when the line was lost.
class UnwritableStdout : public ::testing::TestWithParam<StdoutMode> {};

// The exact message and the status 1 also rule out a silent end by SIGPIPE, which is what a broken
// pipe does to a program by default.
TEST_P(UnwritableStdout, FailsTheRunAndSaysSo) {
  ScratchDir dir;
  const fs::path file = dir / "fw.hex";
  MakeTextFile(dir, Pattern(200), 0x1000, "ihex", file);
  const RunResult result = RunImageTool({file.string()}, {.stdout_mode = GetParam()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "binsign-image: cannot write to standard output\n");
  // The failure concerns the report alone: the file is signed all the same.
  EXPECT_EQ(RunVerifier({file.string()}).exit_status, 0);
}

INSTANTIATE_TEST_SUITE_P(ImageTool, UnwritableStdout,
                         ::testing::Values(StdoutMode::kClosed, StdoutMode::kDevFull,
                                           StdoutMode::kBrokenPipe));

TEST(InPlace, AFileHeldByAnotherProcessIsRefusedAtOnce) {
  ScratchDir dir;
  const fs::path file = dir / "fw.hex";
  MakeTextFile(dir, Pattern(200), 0x1000, "ihex", file);
  const std::string before = ReadText(file);
  // flock takes the lock first and then runs the shell, so the ready file appears only once the
  // lock is held. The shell keeps it until the release file exists.
  HeldFile holder(dir.path(), [&](const std::string& ready, const std::string& release) {
    return std::vector<std::string>{
        "flock",
        "-x",
        file.string(),
        "sh",
        "-c",
        "touch '" + ready + "'; while [ ! -e '" + release + "' ]; do sleep 0.05; done"};
  });
  ASSERT_TRUE(holder.held());
  // The timeout turns a tool that waits for the lock into a failed test instead of a hung one.
  const RunResult result = RunImageTool({file.string()}, {.timeout_seconds = 10});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("held by another process"), std::string::npos) << result.err;
  EXPECT_EQ(ReadText(file), before);
}

// Counts the entries of the directory itself, without descending, to show up temporary files left
// behind.
std::size_t FilesIn(const fs::path& dir) {
  return static_cast<std::size_t>(
      std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

// A write that fails (here the file-size limit, as a full disk would) leaves
// the file as it was and nothing beside it, in place and converted.
// Signing with a key as well, where the build has keys: the key options
// for a key made in `dir`, or none (the test then signs without one).
std::vector<std::string> KeyOptions(const ScratchDir& dir, bool keyed) {
  // An empty list adds nothing to a command line, so the callers insert it without asking.
  if (!keyed) return {};
  const fs::path key = dir / "release.pem";
  // A second call for the same directory reuses the key. The key is a file in `dir`, so this has
  // to run before the files there are counted.
  if (!fs::exists(key)) {
    Shell("openssl genpkey -algorithm ed25519 -out " + Quote(key) + " && chmod 600 " + Quote(key));
  }
  return {"--key", key.string()};
}

// The parameter says whether to sign with a key as well.
class WholeOrNothing : public ::testing::TestWithParam<bool> {};

TEST_P(WholeOrNothing, AFailedWriteLeavesTheFileAsItWas) {
  ScratchDir dir;
  const std::vector<std::string> key = KeyOptions(dir, GetParam());
  const fs::path file = dir / "fw.hex";
  // As HEX, 64 KiB become 4096 records of at least 43 characters, about 176,000 bytes and well
  // over the limit of 64 * 1024 set below.
  MakeTextFile(dir, Pattern(64 * 1024), 0x08000000, "ihex", file);
  const std::string before = ReadText(file);
  const fs::path existing = dir / "out.srec";
  WriteText(existing, "an earlier output\n");
  const fs::path raw = dir / "fw.bin";
  // A raw image grows only by its trailer, so it has to be larger than the limit from the start.
  WriteFileBytes(raw, Pattern(80 * 1024));
  const Bytes raw_before = ReadFileBytes(raw);
  // Counted once the inputs, the earlier output and the key exist, so a difference can come only
  // from the tool.
  const std::size_t files = FilesIn(dir.path());
  for (std::vector<std::string> arguments :
       {std::vector<std::string>{file.string()},
        std::vector<std::string>{file.string(), "-o", existing.string()},
        std::vector<std::string>{raw.string()}}) {
    arguments.insert(arguments.begin(), key.begin(), key.end());
    // The key options were put in front, so the last argument is still the file that the tool
    // would write.
    const bool whole_raw = arguments.back() == raw.string();
    if (whole_raw && key.empty()) continue;  // in place without a key: binsign's own sequence
    const RunResult result = RunImageTool(arguments, {.file_size_limit = 64 * 1024});
    EXPECT_EQ(result.exit_status, 1);
    // The system's text for EFBIG. By default SIGXFSZ would end the process at the limit, so
    // getting this far means that the signal is not left to its default action.
    EXPECT_NE(result.err.find("File too large"), std::string::npos) << result.err;
    EXPECT_EQ(ReadText(file), before);
    EXPECT_EQ(ReadText(existing), "an earlier output\n");
    EXPECT_EQ(ReadFileBytes(raw), raw_before);
    EXPECT_EQ(FilesIn(dir.path()), files);
  }
}

// A termination request at any moment gives the old file or the whole new
// one, never a part, and leaves nothing beside it.
TEST_P(WholeOrNothing, ASignalAtAnyMomentGivesTheOldFileOrTheNewOne) {
  if (!EmulatorCommand().empty()) GTEST_SKIP() << "signals would reach the emulator";
  ScratchDir dir;
  const std::vector<std::string> key = KeyOptions(dir, GetParam());
  const fs::path source = dir / "source.hex";
  // 8 MiB make a HEX file of over 20 MB, so that a run lasts long enough for the delays to hit
  // different stages.
  MakeTextFile(dir, Pattern(8 << 20), 0x08000000, "ihex", source);
  const std::string unsigned_text = ReadText(source);
  const fs::path signed_copy = dir / "signed.hex";
  fs::copy_file(source, signed_copy);
  std::vector<std::string> once = key;
  once.push_back(signed_copy.string());
  // Yields the one signed text that later runs may produce. Comparing with it needs the same input
  // and key to give the same bytes, which Ed25519 does, as its signatures are deterministic.
  ASSERT_EQ(RunImageTool(once).exit_status, 0);
  const std::string signed_text = ReadText(signed_copy);
  fs::remove(signed_copy);

  // The + 1 is for fw.hex, which the loop creates. The signed copy has to be gone before the
  // count.
  const std::size_t files = FilesIn(dir.path()) + 1;
  const fs::path file = dir / "fw.hex";
  std::vector<std::string> run{"binsign-image", "-q"};
  run.insert(run.end(), key.begin(), key.end());
  run.push_back(file.string());
  // The pointers refer to the strings in `run`, which must not change or go away after this. Built
  // before the fork, so that the child has nothing to allocate before it calls execv.
  std::vector<char*> argv;
  for (std::string& argument : run) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // Ten delays with three signals make 30 runs. At 0 ms the signal may arrive before the tool has
  // started, and then the old file is the right result.
  for (const int delay_ms : {0, 5, 10, 20, 30, 40, 60, 80, 100, 150}) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      // Puts the unsigned text back, as the run before may have finished signing.
      fs::copy_file(source, file, fs::copy_options::overwrite_existing);
      const pid_t pid = ::fork();
      // If execv fails, the child leaves through _exit, which skips the exit handlers and buffered
      // output it shares with the test program.
      if (pid == 0) {
        ::execv(BINSIGN_IMAGE_EXE, argv.data());
        ::_exit(127);
      }
      ::usleep(static_cast<useconds_t>(delay_ms * 1000));
      ::kill(pid, signal);
      // Waiting for the end keeps the checks from reading a file that is still being written. The
      // status is not examined, since a run may finish before the signal or be ended by it.
      int status = 0;
      ::waitpid(pid, &status, 0);
      const std::string after = ReadText(file);
      const bool old_file = after == unsigned_text;
      const bool new_file = after == signed_text;
      EXPECT_TRUE(old_file || new_file) << "delay " << delay_ms << " ms, signal " << signal;
      EXPECT_EQ(FilesIn(dir.path()), files) << "delay " << delay_ms << " ms";
    }
  }
}

#ifdef BINSIGN_TEST_KEYS
INSTANTIATE_TEST_SUITE_P(ImageTool, WholeOrNothing, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithAKey" : "WithoutAKey"; });
#else
INSTANTIATE_TEST_SUITE_P(ImageTool, WholeOrNothing, ::testing::Values(false),
                         [](const auto&) { return std::string("WithoutAKey"); });
#endif

// ---------------------------------------------------------------------------
// The command line.

TEST(CommandLine, WrongCallsAreRefusedWithUsage) {
  // The files named here do not exist. Status 2 and a message about the arguments therefore show
  // that the call is refused before a file is opened.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
      {{}, "missing file operand"},
      {{"a.hex", "b.hex", "-o", "c.bin"}, "-o takes one INPUT, not 2"},
      {{"--format=srec", "a.hex"}, "--format names the format of the -o OUTPUT"},
      {{"--fill=0x100", "a.hex"}, "invalid byte '0x100' for --fill"},
      {{"--range=0x2000:0x1000", "a.hex"}, "invalid range"},
      {{"--range"}, "option '--range' requires an argument"},
      {{"--bogus", "a.hex"}, "unrecognized option '--bogus'"},
      {{"--input-format=coff", "a.hex"}, "invalid format 'coff'"},
  };
  for (const auto& [arguments, message] : cases) {
    const RunResult result = RunImageTool(arguments);
    EXPECT_EQ(result.exit_status, 2) << message;
    EXPECT_NE(result.err.find(message), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("Try 'binsign-image --help'"), std::string::npos);
  }
  const RunResult help = RunImageTool({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_NE(help.out.find("--range=START:END"), std::string::npos);
  const RunResult version = RunImageTool({"--version"});
  EXPECT_EQ(version.out.rfind("binsign-image ", 0), 0U);
}

// ---------------------------------------------------------------------------
// binsign-verify on the formats.

TEST(Verify, FormatsSayOkOrWhatIsWrongAndShowWhereTheImageLies) {
  ScratchDir dir;
  const fs::path file = dir / "fw.srec";
  MakeTextFile(dir, Pattern(2000), 0x08000000, "srec", file);
  ASSERT_EQ(RunImageTool({file.string()}).exit_status, 0);
  const RunResult shown = RunVerifier({"--show", file.string()});
  EXPECT_EQ(shown.exit_status, 0);
  EXPECT_NE(shown.out.find("  format:           srec\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("  base address:     0x08000000\n"), std::string::npos);
  // The range covers the trailer and excludes its end: 2000 + 36 is 2036, or 0x7F4.
  EXPECT_NE(shown.out.find("  range:            0x08000000:0x080007F4\n"), std::string::npos);
  const RunResult json = RunVerifier({"--json", file.string()});
  // JSON has no hexadecimal numbers, so the addresses are decimal: 0x08000000 is 134217728, and
  // 2036 more is 134219764.
  EXPECT_EQ(RunFilter("jq -c '[.format, .base_address, .range]'", json.out),
            "[\"srec\",134217728,[134217728,134219764]]\n");

  // One data byte changed, with a record checksum that still holds: the
  // digest no longer matches.
  const fs::path changed = dir / "changed.srec";
  const fs::path flat = dir / "flat.bin";
  // The change is made in the flat bytes and put back into records by objcopy, which works out new
  // checksums. Editing the text would fail on the checksum and never reach the digest.
  Shell("objcopy -I srec -O binary " + Quote(file) + " " + Quote(flat));
  Bytes bytes = ReadFileBytes(flat);
  // XOR with 1 flips the lowest bit and so changes the byte whatever its value. Index 1000 lies in
  // the firmware, in front of the trailer.
  bytes[1000] ^= 1;
  WriteFileBytes(flat, bytes);
  Shell("objcopy -I binary -O srec --change-addresses 0x08000000 " + Quote(flat) + " " +
        Quote(changed));
  const RunResult failed = RunVerifier({changed.string()});
  EXPECT_EQ(failed.exit_status, 1);
  EXPECT_NE(failed.out.find(": FAILED (digest mismatch"), std::string::npos) << failed.out;
}

}  // namespace
}  // namespace binsign::testing
