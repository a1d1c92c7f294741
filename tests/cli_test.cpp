// The real binsign binary on real files: what a build script sees.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "signer/read_ahead.h"
#include "test_support.h"

namespace binsign::testing {
namespace {

namespace fs = std::filesystem;

// Every file below a folder with its content (or its type), to prove a run
// changed or created nothing.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto status = entry.symlink_status();
    std::string value = std::to_string(static_cast<int>(status.type())) + ":" +
                        std::to_string(static_cast<int>(status.permissions()));
    if (fs::is_regular_file(status)) {
      const Bytes bytes = ReadFileBytes(entry.path());
      value += std::string(bytes.begin(), bytes.end());
    }
    entries[entry.path().string()] = value;
  }
  return entries;
}

bool IsHexAddress(const std::string& text) {
  return text.size() == 16 && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// The report's exact shape: the raise address, the kind and message, the
// same address again, at most 16 return addresses, an empty line; CR LF
// after each.
bool IsUnhandledErrorReport(const std::string& text, const std::string& kind_and_message) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  const std::string head = "An unhandled exception occurred at $";
  if (start != text.size() || lines.size() < 4 || lines.size() > 20) return false;
  if (lines[0].rfind(head, 0) != 0 || lines[0].back() != ':') return false;
  const std::string address = lines[0].substr(head.size(), lines[0].size() - head.size() - 1);
  if (!IsHexAddress(address) || lines[1] != kind_and_message || lines[2] != "  $" + address) {
    return false;
  }
  for (std::size_t i = 3; i + 1 < lines.size(); ++i) {
    if (lines[i].rfind("  $", 0) != 0 || !IsHexAddress(lines[i].substr(3))) return false;
  }
  return lines.back().empty();
}

std::string OpenFailure(const std::string& path) { return "Can not open file \"" + path + "\"!"; }

// ---------------------------------------------------------------------------
// Runs that do not sign: exact output, exit status 1, and nothing changed or
// created in the folder.

struct RefusedCase {
  const char* name;
  // Prepares the folder and returns the arguments to pass.
  std::function<std::vector<std::string>(const ScratchDir&)> prepare;
  // The path the open-failure line must name; nullptr for no such line.
  std::function<std::string(const ScratchDir&)> named_path;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedRun : public ::testing::TestWithParam<RefusedCase> {};

// Each refusal holds for root (where the tool's own checks must refuse what
// the system would allow, such as a read-only file) and for an unprivileged
// user (where the system's own refusal must be reported the same way).
TEST_P(RefusedRun, PrintsExactLinesExitsOneAndTouchesNothing) {
  const bool root = ::geteuid() == 0;
  for (const long long user : {-1LL, root ? 65534LL : -2LL}) {
    if (user == -2) continue;
    SCOPED_TRACE(user < 0 ? "as this user" : "as nobody");
    ScratchDir dir;
    const std::vector<std::string> arguments = GetParam().prepare(dir);
    if (user >= 0) fs::permissions(dir.path(), fs::perms::all);
    const auto before = Snapshot(dir.path());
    // The unprivileged user runs a copy of binsign in a folder it can reach:
    // the build tree may lie below a folder only root may enter.
    ScratchDir tools;
    std::vector<std::string> argv{"binsign"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string program = BINSIGN_EXE;
    if (user >= 0) {
      fs::permissions(tools.path(), fs::perms::all);
      fs::copy_file(BINSIGN_EXE, tools / "binsign");
      program = (tools / "binsign").string();
    }
    const RunResult result = RunProgram(program, argv, {.run_as_user = user});
    std::vector<std::string> expected{kBanner};
    if (GetParam().named_path) expected.push_back(OpenFailure(GetParam().named_path(dir)));
    expected.push_back("Some error...");
    expected.push_back(kBanner);
    EXPECT_EQ(result.out, Lines(expected));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(Snapshot(dir.path()), before);
  }
}

std::string PathOf(const ScratchDir& dir, const char* name) { return (dir / name).string(); }

const RefusedCase kRefusedCases[] = {
    {"NoArgument", [](const ScratchDir&) { return std::vector<std::string>{}; }, nullptr},
    {"NoArgumentNamesAnImage",
     [](const ScratchDir& d) {
       WriteFileBytes(d / "notes.txt", Pattern(100));
       return std::vector<std::string>{PathOf(d, "notes.txt"), "fwbin", "fw_bin"};
     },
     [](const ScratchDir&) { return std::string(); }},
    {"MissingFileIsNotCreated",
     [](const ScratchDir& d) { return std::vector<std::string>{PathOf(d, "fw.bin")}; },
     [](const ScratchDir& d) { return PathOf(d, "fw.bin"); }},
    {"LastMatchWinsAndEarlierIsUntouched",
     [](const ScratchDir& d) {
       WriteFileBytes(d / "a.bin", Pattern(100));
       return std::vector<std::string>{PathOf(d, "a.bin"), PathOf(d, "b.BIN"), "x.txt"};
     },
     [](const ScratchDir& d) { return PathOf(d, "b.BIN"); }},
    {"Folder",
     [](const ScratchDir& d) {
       fs::create_directory(d / "images.bin");
       return std::vector<std::string>{PathOf(d, "images.bin")};
     },
     [](const ScratchDir& d) { return PathOf(d, "images.bin"); }},
    {"FifoDoesNotHang",
     [](const ScratchDir& d) {
       ::mkfifo(PathOf(d, "pipe.bin").c_str(), 0644);
       return std::vector<std::string>{PathOf(d, "pipe.bin")};
     },
     [](const ScratchDir& d) { return PathOf(d, "pipe.bin"); }},
    {"Socket",
     [](const ScratchDir& d) {
       const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
       sockaddr_un address{};
       address.sun_family = AF_UNIX;
       const std::string path = PathOf(d, "s.bin");
       path.copy(address.sun_path, sizeof address.sun_path - 1);
       ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
       ::close(fd);
       return std::vector<std::string>{path};
     },
     [](const ScratchDir& d) { return PathOf(d, "s.bin"); }},
    {"ReadOnlyFileEvenForRoot",
     [](const ScratchDir& d) {
       WriteFileBytes(d / "ro.bin", Pattern(100));
       fs::permissions(d / "ro.bin", fs::perms::owner_read | fs::perms::group_read);
       return std::vector<std::string>{PathOf(d, "ro.bin")};
     },
     [](const ScratchDir& d) { return PathOf(d, "ro.bin"); }},
    {"DanglingSymlink",
     [](const ScratchDir& d) {
       fs::create_symlink(d / "gone.bin", d / "link.bin");
       return std::vector<std::string>{PathOf(d, "link.bin")};
     },
     [](const ScratchDir& d) { return PathOf(d, "link.bin"); }},
    {"DeviceThroughSymlink",
     [](const ScratchDir& d) {
       fs::create_symlink("/dev/null", d / "n.bin");
       return std::vector<std::string>{PathOf(d, "n.bin")};
     },
     [](const ScratchDir& d) { return PathOf(d, "n.bin"); }},
    {"EmptyFileNameStillChosen", [](const ScratchDir&) { return std::vector<std::string>{".bin"}; },
     [](const ScratchDir&) { return std::string(".bin"); }},
};

INSTANTIATE_TEST_SUITE_P(Cli, RefusedRun, ::testing::ValuesIn(kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CliOpen, ImageLockedByAnotherProcessIsRefusedUntilReleased) {
  ScratchDir dir;
  const Bytes image = Pattern(100);
  WriteFileBytes(dir / "fw.bin", image);
  const std::string path = (dir / "fw.bin").string();
  const int holder = ::open(path.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  // Refused at once: a run that waited for the holder (as it waits for
  // readers, up to 60 s) is stopped at 10 s and fails here.
  const RunResult refused = RunBinsign({path}, {.timeout_seconds = 10});
  EXPECT_EQ(refused.out, Lines({kBanner, OpenFailure(path), "Some error...", kBanner}));
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(ReadFileBytes(path), image);
  ::close(holder);
  EXPECT_EQ(RunBinsign({path}).exit_status, 0);
  EXPECT_EQ(ReadFileBytes(path), ExpectedSignedImage(image));
}

// When the program's own path names an image and no argument does, the tool
// tries its own file, which the system refuses to open for writing.
TEST(CliOpen, OwnPathThroughAFolderNamedBinIsChosenAndRefused) {
  if (!EmulatorCommand().empty()) {
    GTEST_SKIP() << "an emulator reads the program as a file: the system does not hold it busy";
  }
  ScratchDir dir;
  fs::create_directory(dir / "tools.bin");
  const fs::path copy = dir / "tools.bin" / "binsign";
  fs::copy_file(BINSIGN_EXE, copy);
  const Bytes program = ReadFileBytes(copy);
  const RunResult result = RunProgram(copy.string(), {"binsign", "notes.txt"}, {.direct = true});
  EXPECT_EQ(result.out, Lines({kBanner, OpenFailure(copy.string()), "Some error...", kBanner}));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(ReadFileBytes(copy), program);
}

// ---------------------------------------------------------------------------
// Signing: the file must hold exactly the bytes the format prescribes, and
// signing it again must change nothing.

struct SignCase {
  const char* name;
  Bytes image;
};

void PrintTo(const SignCase& c, std::ostream* os) { *os << c.name; }

class SignRun : public ::testing::TestWithParam<SignCase> {};

// Signs `image`, checks every byte and line, verifies it and signs it again.
void ExpectSignsExactlyAndResignsUnchanged(const Bytes& image) {
  ScratchDir dir;
  const fs::path image_path = dir / "fw.bin";
  WriteFileBytes(image_path, image);
  const Bytes expected = ExpectedSignedImage(image);

  const RunResult first = RunBinsign({image_path.string()});
  EXPECT_EQ(first.exit_status, 0) << first.out << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_EQ(first.out, SignedOutput(expected, image_path.string()));
  ASSERT_EQ(ReadFileBytes(image_path), expected);

  const RunResult verified = RunVerifier({image_path.string()});
  EXPECT_EQ(verified.out, image_path.string() + ": OK\n");
  EXPECT_EQ(verified.exit_status, 0);

  const RunResult second = RunBinsign({image_path.string()});
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(ReadFileBytes(image_path), expected);
}

TEST_P(SignRun, WritesTheFormatExactlyAndResigningChangesNothing) {
  ExpectSignsExactlyAndResignsUnchanged(GetParam().image);
}

// Large enough to be read ahead by a second thread while hashing. (Made
// here rather than in the table: every test process would build it.)
TEST(CliSign, ImageReadAheadInASecondThread) {
  ExpectSignsExactlyAndResignsUnchanged(
      Pattern(static_cast<std::size_t>(kReadAheadThreshold) + 1001));
}

Bytes SignedThenAppended() {
  Bytes image = ExpectedSignedImage(Pattern(100));
  image.push_back('x');
  image.push_back('y');
  return image;
}

Bytes SignedThenChanged() {
  Bytes image = ExpectedSignedImage(Pattern(100));
  image[50] ^= 0xFF;
  return image;
}

Bytes SignedThenLengthFieldChanged() {
  Bytes image = ExpectedSignedImage(Pattern(200));
  image[33] = 0x7F;
  return image;
}

const SignCase kSignCases[] = {
    {"Empty", {}},
    {"OneByte", Pattern(1)},
    {"EndsBeforeLengthField31", Pattern(31)},
    {"EndsAtLengthField32", Pattern(32)},
    {"EndsInsideLengthField33", Pattern(33)},
    {"EndsInsideLengthField34", Pattern(34)},
    {"EndsInsideLengthField35", Pattern(35)},
    {"ExactlyTheMinimum36", Pattern(36)},
    {"JustAboveTheMinimum37", Pattern(37)},
    {"Short71", Pattern(71)},
    {"Length72", Pattern(72)},
    {"WorkedExample100", Pattern(100)},
    {"DigestFillsBlock119", Pattern(119)},          // 119 + 4 = 123 hashed: two blocks
    {"BlockMultipleAfterMarker124", Pattern(124)},  // 128 bytes hashed
    {"SeveralReadChunks", Pattern(700001)},
    {"MarkerAtNMinus36IsStripped", WithMarkerAt(Pattern(100), 64)},
    // Recognition compares all four marker bytes: one wrong byte, in any
    // place, leaves an unsigned image whose last 36 bytes are firmware.
    {"NearMarkerByte0IsNotStripped", WithNearMarkerAt(Pattern(100), 64, 0)},
    {"NearMarkerByte1IsNotStripped", WithNearMarkerAt(Pattern(100), 64, 1)},
    {"NearMarkerByte2IsNotStripped", WithNearMarkerAt(Pattern(100), 64, 2)},
    {"NearMarkerByte3IsNotStripped", WithNearMarkerAt(Pattern(100), 64, 3)},
    {"ShortMarkerAtNMinus36StripsBelow36", WithMarkerAt(Pattern(40), 4)},
    {"Exactly36BeginningWithMarker", WithMarkerAt(Pattern(36), 0)},
    {"Under36BeginningWithMarkerIsNotStripped", WithMarkerAt(Pattern(20), 0)},
    {"SignedThenBytesAppended", SignedThenAppended()},
    {"SignedThenContentChanged", SignedThenChanged()},
    {"SignedThenLengthFieldChanged", SignedThenLengthFieldChanged()},
};

INSTANTIATE_TEST_SUITE_P(Cli, SignRun, ::testing::ValuesIn(kSignCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A write past the file-size limit fails like a full disk (it must not kill
// the process halfway): the image is put back exactly as found and the run
// says so.
TEST(CliSign, FileSizeLimitLeavesTheImageAsFoundAndSaysSo) {
  const struct {
    long long limit;
    std::size_t image_size;
  } kCases[] = {{1024, 1000}, {0, 10}};
  for (const auto& c : kCases) {
    SCOPED_TRACE("limit " + std::to_string(c.limit) + ", image " + std::to_string(c.image_size));
    ScratchDir dir;
    const fs::path path = dir / "fw.bin";
    const Bytes image = Pattern(c.image_size);
    WriteFileBytes(path, image);
    // Direct: the limit would stop a wrapper such as valgrind writing its own files.
    const RunResult run = RunBinsign({path.string()}, {.direct = true, .file_size_limit = c.limit});
    const std::string signed_out = SignedOutput(ExpectedSignedImage(image), path.string());
    const std::string report_lines = signed_out.substr(0, signed_out.find(path.string()));
    EXPECT_EQ(run.out, report_lines + Lines({"Can not write file \"" + path.string() + "\"!",
                                             "Some error...", kBanner}));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(ReadFileBytes(path), image);
  }
}

// The example every reader of the format checks first, spelt out by offset.
TEST(CliSign, HundredByteImageByOffset) {
  ScratchDir dir;
  const Bytes image = Pattern(100);
  WriteFileBytes(dir / "FW.BIN", image);
  ASSERT_EQ(RunBinsign({(dir / "FW.BIN").string()}).exit_status, 0);
  const Bytes signed_image = ReadFileBytes(dir / "FW.BIN");
  ASSERT_EQ(signed_image.size(), 136U);
  EXPECT_EQ(Bytes(signed_image.begin() + 32, signed_image.begin() + 36), (Bytes{0x88, 0, 0, 0}));
  EXPECT_EQ(Bytes(signed_image.begin(), signed_image.begin() + 32),
            Bytes(image.begin(), image.begin() + 32));
  EXPECT_EQ(Bytes(signed_image.begin() + 36, signed_image.begin() + 100),
            Bytes(image.begin() + 36, image.end()));
  EXPECT_EQ(Bytes(signed_image.begin() + 100, signed_image.begin() + 104),
            (Bytes{0x00, 0x44, 0x4E, 0x45}));
  EXPECT_EQ(Bytes(signed_image.begin() + 104, signed_image.begin() + 124),
            SystemSha1(Bytes(signed_image.begin(), signed_image.begin() + 104)));
  EXPECT_EQ(Bytes(signed_image.begin() + 124, signed_image.end()), Bytes(12, 0));
}

TEST(CliSign, PathWithBlanksKeepsItsLetterCase) {
  ScratchDir dir;
  fs::create_directory(dir / "my images");
  const fs::path image_path = dir / "my images" / "Fw.Bin";
  WriteFileBytes(image_path, Pattern(64));
  const RunResult result = RunBinsign({"--ignored", image_path.string(), "notes.txt"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, SignedOutput(ExpectedSignedImage(Pattern(64)), image_path.string()));
}

TEST(CliSign, SymlinkSignsTheTargetAndStaysALink) {
  ScratchDir dir;
  WriteFileBytes(dir / "real.img", Pattern(90));
  fs::create_symlink(dir / "real.img", dir / "link.bin");
  EXPECT_EQ(RunBinsign({(dir / "link.bin").string()}).exit_status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "link.bin"));
  EXPECT_EQ(ReadFileBytes(dir / "real.img"), ExpectedSignedImage(Pattern(90)));
}

// A signed length that the 32-bit field cannot hold is refused before any
// byte changes. The image is sparse, so this costs no disk space.
TEST(CliSign, ImageTooLargeForTheLengthFieldIsRefusedUnchanged) {
  ScratchDir dir;
  const fs::path image_path = dir / "big.bin";
  constexpr std::uint64_t kLength = 0x100000000ULL - 36;  // signed length 2^32
  WriteFileBytes(image_path, Pattern(64));
  fs::resize_file(image_path, kLength);
  const RunResult result = RunBinsign({image_path.string()});
  EXPECT_EQ(result.out,
            Lines({kBanner, "Can not sign file \"" + image_path.string() + "\": image too large!",
                   "Some error...", kBanner}));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(fs::file_size(image_path), kLength);
  const int fd = ::open(image_path.c_str(), O_RDONLY);
  Bytes head(64);
  ASSERT_EQ(::pread(fd, head.data(), head.size(), 0), 64);
  ::close(fd);
  EXPECT_EQ(head, Pattern(64));
}

// ---------------------------------------------------------------------------
// Standard output that cannot be written: the report on standard error, exit
// 217, and the image untouched because the digest lines come before any
// write to it.

class UnwritableOutput : public ::testing::TestWithParam<StdoutMode> {};

TEST_P(UnwritableOutput, ReportsDiskFullAndLeavesImageUntouched) {
  ScratchDir dir;
  WriteFileBytes(dir / "fw.bin", Pattern(100));
  const RunResult result = RunBinsign({(dir / "fw.bin").string()}, {.stdout_mode = GetParam()});
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_TRUE(IsUnhandledErrorReport(result.err, "EInOutError: Disk Full")) << result.err;
  EXPECT_EQ(ReadFileBytes(dir / "fw.bin"), Pattern(100));
}

INSTANTIATE_TEST_SUITE_P(Cli, UnwritableOutput,
                         ::testing::Values(StdoutMode::kClosed, StdoutMode::kDevFull,
                                           StdoutMode::kBrokenPipe),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

}  // namespace
}  // namespace binsign::testing

namespace binsign::testing {
namespace {

// ---------------------------------------------------------------------------
// Awkward names that are still images: each is signed and named in the
// success line exactly as given.

struct NameCase {
  const char* name;
  std::string file;  // created in the scratch folder
  bool relative;     // pass the bare name, running in the folder
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class AwkwardName : public ::testing::TestWithParam<NameCase> {};

TEST_P(AwkwardName, IsSignedAndShownAsGiven) {
  ScratchDir dir;
  const fs::path path = dir / GetParam().file;
  WriteFileBytes(path, Bytes(80, 0x42));
  const std::string argument = GetParam().relative ? GetParam().file : path.string();
  const RunResult result = RunBinsign({argument}, {.cwd = dir.path().string()});
  const Bytes expected = ExpectedSignedImage(Bytes(80, 0x42));
  EXPECT_EQ(result.exit_status, 0) << result.out;
  EXPECT_EQ(result.out, SignedOutput(expected, argument));
  EXPECT_EQ(ReadFileBytes(path), expected);
}

const NameCase kNameCases[] = {
    {"Blanks", "my fw image.bin", false},
    {"DoubleQuotes", "fw \"release\".bin", false},
    {"NonAsciiBytes", "fw-\xC3\xA9t\xE9\xFF.bin", false},
    {"LeadingDash", "-fw.bin", true},
    {"OptionLookalike", "--help.bin", true},
};

INSTANTIATE_TEST_SUITE_P(Cli, AwkwardName, ::testing::ValuesIn(kNameCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A path longer than the system accepts is an open failure, shown in full.
TEST(CliOpen, PathLongerThanTheSystemAcceptsIsAnOpenFailure) {
  ScratchDir dir;
  std::string path = dir.path().string();
  while (path.size() <= 4200) path += "/" + std::string(200, 'd');
  path += "/fw.bin";
  const RunResult result = RunBinsign({path});
  EXPECT_EQ(result.out, Lines({kBanner, OpenFailure(path), "Some error...", kBanner}));
  EXPECT_EQ(result.exit_status, 1);
}

TEST(CliSign, FourGibibyteSparseImageIsRefusedUnchanged) {
  ScratchDir dir;
  const fs::path path = dir / "huge.bin";
  WriteFileBytes(path, {});
  fs::resize_file(path, 0x100000000ULL);
  const RunResult result = RunBinsign({path.string()});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.out.find("image too large!"), std::string::npos);
  EXPECT_EQ(fs::file_size(path), 0x100000000ULL);
}

// With standard descriptors closed, the image must not take one of their
// numbers: no console line or report may land inside it.
TEST(CliSign, ClosedStandardErrorStillSignsCleanly) {
  ScratchDir dir;
  WriteFileBytes(dir / "fw.bin", Bytes(100, 1));
  const RunResult result =
      RunBinsign({(dir / "fw.bin").string()}, {.close_stderr = true, .direct = true});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(ReadFileBytes(dir / "fw.bin"), ExpectedSignedImage(Bytes(100, 1)));
}

TEST(CliSign, ClosedStandardOutputAndErrorLeaveTheImageUntouched) {
  ScratchDir dir;
  WriteFileBytes(dir / "fw.bin", Bytes(100, 1));
  const RunResult result =
      RunBinsign({(dir / "fw.bin").string()},
                 {.stdout_mode = StdoutMode::kClosed, .close_stderr = true, .direct = true});
  EXPECT_EQ(result.exit_status, 217);
  EXPECT_EQ(ReadFileBytes(dir / "fw.bin"), Bytes(100, 1));
}

// A read-only mount refuses the write open; skipped where no mount can be
// made (an unprivileged container).
TEST(CliOpen, ImageOnReadOnlyMountIsAnOpenFailure) {
  ScratchDir dir;
  fs::create_directory(dir / "mnt");
  const std::string mount_point = (dir / "mnt").string();
  if (std::system(("mount -t tmpfs -o size=1m tmpfs '" + mount_point + "' 2>/dev/null").c_str()) !=
      0) {
    GTEST_SKIP() << "cannot mount here";
  }
  WriteFileBytes(dir / "mnt" / "fw.bin", Bytes(100, 3));
  const int remounted =
      std::system(("mount -o remount,ro '" + mount_point + "' 2>/dev/null").c_str());
  RunResult result;
  if (remounted == 0) result = RunBinsign({(dir / "mnt" / "fw.bin").string()});
  const Bytes after = ReadFileBytes(dir / "mnt" / "fw.bin");
  std::system(("umount '" + mount_point + "'").c_str());
  if (remounted != 0) GTEST_SKIP() << "cannot remount read-only here";
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.out.find("Can not open file"), std::string::npos);
  EXPECT_EQ(after, Bytes(100, 3));
}

}  // namespace
}  // namespace binsign::testing
