// The Windows executables, cross-built with the windows preset, run under
// wine on real files: the same bytes, lines and exit statuses as on Linux.
// Skipped unless BINSIGN_WINDOWS_BUILD names the windows build folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "test_support.h"

namespace binsign::testing {
namespace {

namespace fs = std::filesystem;

// Runs the cross-built programs from one build folder, so each test names only an executable and
// its arguments.
class Wine : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("BINSIGN_WINDOWS_BUILD");
    // An empty variable counts as unset. The skip returns from SetUp and GoogleTest then leaves
    // out the test body, so no test runs with an empty `build_`.
    if (build == nullptr || *build == '\0') GTEST_SKIP() << "BINSIGN_WINDOWS_BUILD not set";
    build_ = build;
  }

  RunResult Run(const std::string& exe, const std::vector<std::string>& arguments) const {
    // The list starts with argv[0], so "wine" stands here although the program's path is given
    // separately below.
    std::vector<std::string> argv{"wine", (build_ / exe).string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // WINEDEBUG=-all silences wine's own messages, which would otherwise land in standard error
    // and break the tests that expect it to be empty.
    return RunProgram("/usr/bin/wine", argv, {.env = {"WINEDEBUG=-all"}, .direct = true});
  }
  RunResult Sign(const std::vector<std::string>& arguments) const {
    return Run("src/binsign.exe", arguments);
  }
  // hold_file.exe holding `path`: with no sharing, or as a reader.
  HeldFile::Command Holder(const std::string& path, bool reader = false) const {
    const std::string exe = (build_ / "hold_file.exe").string();
    // The captures are copies, because the command is called after Holder has returned and its
    // locals are gone. WINEDEBUG goes through `env` here, since a command is only an argument
    // list.
    return [exe, path, reader](const std::string& ready, const std::string& release) {
      std::vector<std::string> argv{"env", "WINEDEBUG=-all", "wine", exe, path, ready, release};
      // hold_file looks only at the number of arguments: a fifth one, whatever its text, makes it
      // a reader that shares reading.
      if (reader) argv.emplace_back("reader");
      return argv;
    };
  }

  fs::path build_;
};

TEST_F(Wine, SignsByteExactlyAndResigningChangesNothing) {
  // The sizes 35 and 36 lie on either side of the end of the length field, which fills bytes
  // 32..35. 4103 is 64 * 64 + 7, so the data does not end on a SHA-1 block boundary. The last two
  // are unsigned images that already have a marker 36 bytes before their end (100 - 36 = 64, 40 -
  // 36 = 4), where a signed file has its trailer.
  const std::pair<const char*, Bytes> kImages[] = {
      {"empty", {}},
      {"short 10", Pattern(10)},
      {"short 35", Pattern(35)},
      {"minimum 36", Pattern(36)},
      {"worked example 100", Pattern(100)},
      {"several blocks 4103", Pattern(4103)},
      {"marker at N-36", WithMarkerAt(Pattern(100), 64)},
      {"short with trailer", WithMarkerAt(Pattern(40), 4)},
  };
  for (const auto& [name, image] : kImages) {
    ScratchDir dir;
    const std::string path = (dir / "fw.bin").string();
    WriteFileBytes(path, image);
    const Bytes expected = ExpectedSignedImage(image);
    const RunResult first = Sign({path});
    EXPECT_EQ(first.exit_status, 0) << name << first.err;
    EXPECT_EQ(first.out, SignedOutput(expected, path)) << name;
    EXPECT_EQ(first.err, "") << name;
    EXPECT_EQ(ReadFileBytes(path), expected) << name;
    // The input is now the signed file. A second trailer or a changed length field would show up
    // in the output or in the bytes.
    const RunResult second = Sign({path});
    EXPECT_EQ(second.out, first.out) << name;
    EXPECT_EQ(ReadFileBytes(path), expected) << name;
    const RunResult verified = Run("src/binsign-verify.exe", {path});
    EXPECT_EQ(verified.out, path + ": OK\n") << name;
    EXPECT_EQ(verified.exit_status, 0) << name << verified.err;
  }
}

TEST_F(Wine, QuotedPathWithBlanksKeepsItsCase) {
  ScratchDir dir;
  fs::create_directory(dir / "my images");
  const std::string path = (dir / "my images" / "Fw.Bin").string();
  WriteFileBytes(path, Pattern(64));
  // "notes.txt" comes first to show that an argument without the image extension is passed over,
  // while "Fw.Bin" is accepted in mixed case and printed as it was given.
  const RunResult result = Sign({"notes.txt", path});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, SignedOutput(ExpectedSignedImage(Pattern(64)), path));
}

TEST_F(Wine, RefusedRunsPrintTheExactLinesAndExitOne) {
  ScratchDir dir;
  WriteFileBytes(dir / "a.bin", Pattern(100));
  WriteFileBytes(dir / "ro.bin", Pattern(100));
  ::chmod((dir / "ro.bin").c_str(), 0444);
  fs::create_directory(dir / "folder.bin");
  // The name is empty when arguments were given but none matched. With no argument at all, the
  // "Can not open" line is left out altogether.
  const auto failure = [](const std::string& path) {
    return Lines({kBanner, "Can not open file \"" + path + "\"!", "Some error...", kBanner});
  };
  const std::string missing = (dir / "missing.bin").string();
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string out;
  } kCases[] = {
      {"no argument", {}, Lines({kBanner, "Some error...", kBanner})},
      {"no match", {"notes.txt"}, failure("")},
      {"missing file", {missing}, failure(missing)},
      {"folder", {(dir / "folder.bin").string()}, failure((dir / "folder.bin").string())},
      {"read-only", {(dir / "ro.bin").string()}, failure((dir / "ro.bin").string())},
      {"last match wins", {(dir / "a.bin").string(), missing}, failure(missing)},
  };
  for (const auto& c : kCases) {
    const RunResult result = Sign(c.arguments);
    EXPECT_EQ(result.out, c.out) << c.name;
    EXPECT_EQ(result.err, "") << c.name;
    EXPECT_EQ(result.exit_status, 1) << c.name;
  }
  // A refusal must leave no trace: a.bin stays unsigned although it was named before the missing
  // file, and the failed open must not create that file.
  EXPECT_EQ(ReadFileBytes(dir / "a.bin"), Pattern(100));
  EXPECT_EQ(ReadFileBytes(dir / "ro.bin"), Pattern(100));
  EXPECT_FALSE(fs::exists(missing));
}

// Another program holding the image with no sharing keeps binsign out until
// it lets go.
TEST_F(Wine, FileHeldWithoutSharingIsRefusedUntilReleased) {
  ScratchDir dir;
  const std::string path = (dir / "fw.bin").string();
  WriteFileBytes(path, Pattern(100));
  HeldFile holder(dir.path(), Holder(path));
  // hold_file creates its READY file only after it has opened the image. Without a hold, the
  // refusal below would test nothing, so the test stops here.
  ASSERT_TRUE(holder.held()) << "the holder did not open the file";
  const RunResult refused = Sign({path});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.out.find("Can not open file \"" + path + "\"!"), std::string::npos);
  EXPECT_EQ(ReadFileBytes(path), Pattern(100));
  EXPECT_EQ(holder.Release(), 0);
  // The same command on the same path now succeeds, which shows that the hold alone caused the
  // refusal.
  const RunResult signed_run = Sign({path});
  EXPECT_EQ(signed_run.exit_status, 0);
  EXPECT_EQ(ReadFileBytes(path), ExpectedSignedImage(Pattern(100)));
}

// The verifier's wait for a holder is bounded, and binsign waits for a
// reader to let go instead of failing.
TEST_F(Wine, WaitsForHoldersWithinTheLimit) {
  ScratchDir dir;
  const std::string path = (dir / "fw.bin").string();
  WriteFileBytes(path, Pattern(100));
  {
    // The inner block ends this holder before the next one starts on the same image and in the
    // same folder.
    HeldFile writer(dir.path(), Holder(path));
    ASSERT_TRUE(writer.held()) << "the holder did not open the file";
    const RunResult refused = Run("src/binsign-verify.exe", {"--wait=1", path});
    // Status 2 and not 1: the image could not be read, so nothing is said about whether it is
    // damaged.
    EXPECT_EQ(refused.exit_status, 2);
    EXPECT_NE(refused.err.find(path + ": still held by another process after 1 s"),
              std::string::npos)
        << refused.err;
    EXPECT_EQ(writer.Release(), 0);
  }
  // This holder shares reading but not writing, so binsign's open for writing conflicts with it
  // until it lets go.
  HeldFile reader(dir.path(), Holder(path, true));
  ASSERT_TRUE(reader.held()) << "the reader did not open the file";
  // Sign blocks this thread until binsign ends, so the release has to come from another one. It
  // comes after 1.5 s, while binsign is expected to be waiting.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    reader.Release();
  });
  const RunResult signed_run = Sign({path});
  // The thread uses `reader` by reference, so it must end before `reader` is destroyed. Destroying
  // a thread that was not joined would also terminate the whole test program.
  release.join();
  EXPECT_EQ(signed_run.exit_status, 0) << signed_run.out << signed_run.err;
  EXPECT_EQ(ReadFileBytes(path), ExpectedSignedImage(Pattern(100)));
}

// Every SHA-1 backend of the Windows build that this CPU can run agrees with
// the portable one, at any stack alignment (MinGW's GCC does not align the
// stack for the AVX2 backend's 32-byte spills).
TEST_F(Wine, EverySha1BackendAgreesWithThePortableOne) {
  const RunResult result = Run("sha1_backends.exe", {});
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  // The helper skips backends it cannot run, so status 0 alone does not show that one was tested.
  // The line ends in "\r\n" because Windows text output expands the helper's "\n".
  EXPECT_NE(result.out.find("portable ok\r\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("FAILED"), std::string::npos) << result.out;
  std::ifstream cpuinfo("/proc/cpuinfo");
  const std::string text((std::istreambuf_iterator<char>(cpuinfo)), {});
  // On a CPU with both features the AVX2 backend must have been run, not silently skipped. If
  // cpuinfo cannot be read the text is empty and this check is left out.
  if (text.find(" avx2") != std::string::npos && text.find(" bmi2") != std::string::npos) {
    EXPECT_NE(result.out.find("avx2-bmi2 ok\r\n"), std::string::npos) << result.out;
  }
}

// binsign-image.exe: a HEX file signed in place (the new file renamed over
// the old one, which Windows allows only once the input is let go) and
// converted, to the same bytes as binsign gives the flat image on Linux.
TEST_F(Wine, ImageToolSignsHexInPlaceAndConverts) {
  ScratchDir dir;
  const fs::path flat = dir / "flat.bin";
  const fs::path hex = dir / "fw.hex";
  WriteFileBytes(flat, Pattern(3000));
  // The HEX file places the same 3000 bytes at 0x08000000. The converted file must start with the
  // first data byte, without padding for that address.
  ASSERT_EQ(RunProgram("/bin/sh",
                       {"sh", "-c",
                        "objcopy -I binary -O ihex --change-addresses 0x08000000 '" +
                            flat.string() + "' '" + hex.string() + "'"},
                       {.direct = true})
                .exit_status,
            0);
  const RunResult signed_hex = Run("src/binsign-image.exe", {hex.string()});
  ASSERT_EQ(signed_hex.exit_status, 0) << signed_hex.err;
  // The input is the HEX file signed just above, so the comparison below also shows that
  // converting it adds no second trailer.
  const RunResult converted =
      Run("src/binsign-image.exe", {hex.string(), "-o", (dir / "fw.bin").string()});
  ASSERT_EQ(converted.exit_status, 0) << converted.err;
  EXPECT_EQ(ReadFileBytes(dir / "fw.bin"), ExpectedSignedImage(Pattern(3000)));
  EXPECT_EQ(RunVerifier({hex.string()}).exit_status, 0);
  // The three entries are flat.bin, fw.hex and fw.bin. A temporary file left over from the rename
  // would be a fourth.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 3)
      << "nothing is left beside the files";
}

TEST_F(Wine, UnwritableOutputIsTheDiskFullReport) {
  ScratchDir dir;
  const std::string path = (dir / "fw.bin").string();
  WriteFileBytes(path, Pattern(100));
  // The argument list is built here because Run has no way to choose where standard output goes.
  std::vector<std::string> argv{"wine", (build_ / "src/binsign.exe").string(), path};
  const RunResult result =
      RunProgram("/usr/bin/wine", argv,
                 {.stdout_mode = StdoutMode::kDevFull, .env = {"WINEDEBUG=-all"}, .direct = true});
  EXPECT_EQ(result.exit_status, 217);
  // The address after "$" is not fixed by the test, so the start of the report and the error line
  // are matched separately.
  EXPECT_EQ(result.err.rfind("An unhandled exception occurred at $", 0), 0U) << result.err;
  EXPECT_NE(result.err.find("\r\nEInOutError: Disk Full\r\n"), std::string::npos);
  // The image could have been signed, so unchanged bytes show that the failed write ended the run
  // before the file was touched.
  EXPECT_EQ(ReadFileBytes(path), Pattern(100));
}

}  // namespace
}  // namespace binsign::testing
