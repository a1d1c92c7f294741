// binsign-verify through the real binary: one line per file, the first
// failed check named, exit statuses 0/1/2, files never changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "test_support.h"
#include "verify_cases.h"

namespace binsign::testing {
namespace {

namespace fs = std::filesystem;

// The JSON tests read the output with Python and jq.
#define SKIP_WITHOUT_JSON_READERS()                                                        \
  if (const std::string missing = MissingPrograms({{"python3", "python3"}, {"jq", "jq"}}); \
      !missing.empty())                                                                    \
  GTEST_SKIP() << missing

class VerifyImages : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(VerifyImages, NamesTheFirstFailedCheck) {
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  WriteFileBytes(path, GetParam().image);
  const RunResult result = RunVerifier({path.string()});
  const std::string expected = path.string() + ": " + GetParam().verdict;
  if (GetParam().verdict.back() == ' ') {
    EXPECT_EQ(result.out.rfind(expected, 0), 0U) << result.out;
  } else {
    EXPECT_EQ(result.out, expected + "\n");
  }
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.exit_status, GetParam().exit_status);
  EXPECT_EQ(ReadFileBytes(path), GetParam().image);
}

// --json gives the same verdict as the line, as JSON that Python's json and
// jq both read: state, reason and the file's length.
TEST_P(VerifyImages, JsonGivesTheSameVerdict) {
  SKIP_WITHOUT_JSON_READERS();
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  WriteFileBytes(path, GetParam().image);
  const RunResult result = RunVerifier({"--json", path.string()});
  EXPECT_EQ(result.exit_status, GetParam().exit_status);
  EXPECT_EQ(result.err, "");
  const std::string python = RunFilter(
      "python3 -c 'import json, sys\n"
      "lines = sys.stdin.read().splitlines()\n"
      "assert len(lines) == 1\n"
      "o = json.loads(lines[0])\n"
      "assert o[\"schema_version\"] == 1 and o[\"path_hex\"] is None\n"
      "print(o[\"path\"], o[\"state\"], o[\"file_length\"], sep=\"|\")\n"
      "print(\"OK\" if o[\"reason\"] is None else \"FAILED (\" + o[\"reason\"] + \")\")'",
      result.out);
  const std::string head =
      path.string() + "|" + GetParam().state + "|" + std::to_string(GetParam().image.size()) + "\n";
  EXPECT_EQ(python.substr(0, head.size()), head);
  EXPECT_EQ(python.substr(head.size()).rfind(GetParam().verdict, 0), 0U) << python;
  EXPECT_EQ(RunFilter("jq -r .state", result.out), GetParam().state + "\n");
}

INSTANTIATE_TEST_SUITE_P(Verify, VerifyImages, ::testing::ValuesIn(VerifyCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// The digest mismatch line names both digests, so its text depends on the
// image; it is checked on its own here.
TEST(Verify, DigestMismatchShowsStoredAndComputedDigests) {
  SKIP_WITHOUT_JSON_READERS();
  ScratchDir dir;
  Bytes image = Changed(ValidImage(), 60, ValidImage()[60] ^ 1);
  WriteFileBytes(dir / "fw.bin", image);
  const RunResult result = RunVerifier({(dir / "fw.bin").string()});
  const auto hex = [](auto first, auto last) { return LowerHex(std::string(first, last)); };
  const std::string stored = hex(image.begin() + 104, image.begin() + 124);
  const Bytes computed = SystemSha1(Bytes(image.begin(), image.begin() + 104));
  const std::string computed_hex = hex(computed.begin(), computed.end());
  EXPECT_EQ(result.out, (dir / "fw.bin").string() + ": FAILED (digest mismatch: stored " + stored +
                            ", computed " + computed_hex + ")\n");
  EXPECT_EQ(result.exit_status, 1);
  // --show and --json name the same two digests, each in its own field.
  const RunResult shown = RunVerifier({"--show", (dir / "fw.bin").string()});
  EXPECT_NE(shown.out.find("\n  stored digest:    " + stored +
                           "\n  computed digest:  " + computed_hex + "\n"),
            std::string::npos)
      << shown.out;
  const RunResult json = RunVerifier({"--json", (dir / "fw.bin").string()});
  EXPECT_EQ(RunFilter("jq -r '.stored_digest, .computed_digest'", json.out),
            stored + "\n" + computed_hex + "\n");
}

// Standard output that cannot take the lines: a full disk, a pipe whose
// reader has gone (SIGPIPE must not kill the verifier), or no output at
// all. The check cannot be reported, so the status is 2, never 0.
class VerifyUnwritableOutput : public ::testing::TestWithParam<StdoutMode> {};

TEST_P(VerifyUnwritableOutput, ExitsTwo) {
  ScratchDir dir;
  WriteFileBytes(dir / "good.bin", ValidImage());
  const RunResult result = RunVerifier({(dir / "good.bin").string()}, {.stdout_mode = GetParam()});
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(ReadFileBytes(dir / "good.bin"), ValidImage());
}

INSTANTIATE_TEST_SUITE_P(Verify, VerifyUnwritableOutput,
                         ::testing::Values(StdoutMode::kClosed, StdoutMode::kDevFull,
                                           StdoutMode::kBrokenPipe),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// Once standard output has failed, nothing more is checked: the files after
// it are not even opened (a missing one would be reported).
TEST_P(VerifyUnwritableOutput, StopsAtTheFirstFailedWrite) {
  if (GetParam() == StdoutMode::kClosed) GTEST_SKIP() << "the first write fails the same way";
  ScratchDir dir;
  WriteFileBytes(dir / "good.bin", ValidImage());
  const RunResult result = RunVerifier(
      {(dir / "good.bin").string(), (dir / "missing.bin").string()}, {.stdout_mode = GetParam()});
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "binsign-verify: cannot write to standard output; stopped\n");
}

TEST(Verify, UnreadableFilesExitTwoWithTheSystemsReason) {
  ScratchDir dir;
  fs::create_directory(dir / "folder.bin");
  WriteFileBytes(dir / "ok.bin", ValidImage());
  const std::string missing = (dir / "missing.bin").string();
  const std::string folder = (dir / "folder.bin").string();
  const std::string ok = (dir / "ok.bin").string();
  const RunResult result = RunVerifier({missing, ok, folder});
  EXPECT_EQ(result.out, ok + ": OK\n");
  EXPECT_EQ(result.err, "binsign-verify: " + missing + ": No such file or directory\n" +
                            "binsign-verify: " + folder + ": Is a directory\n");
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_FALSE(fs::exists(missing));
}

// A file that cannot be read outranks one that fails a check, in either
// order: a script must not take "damaged" for "all there and checked".
TEST(Verify, UnreadableOutranksFailedWhateverTheOrder) {
  ScratchDir dir;
  WriteFileBytes(dir / "bad.bin", Bytes(10, 0));
  const std::string missing = (dir / "missing.bin").string();
  const std::string bad = (dir / "bad.bin").string();
  EXPECT_EQ(RunVerifier({missing, bad}).exit_status, 2);
  EXPECT_EQ(RunVerifier({bad, missing}).exit_status, 2);
}

// A FIFO has no writer: an open that waited for one would never return.
TEST(Verify, FifoIsRefusedAtOnce) {
  ScratchDir dir;
  const std::string fifo = (dir / "pipe.bin").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const RunResult result = RunVerifier({fifo}, {.timeout_seconds = 10});
  EXPECT_EQ(result.signal, 0) << "binsign-verify hung on a FIFO";
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.err, "binsign-verify: " + fifo + ": not a regular file\n");
}

// --show: the fields, aligned, after the line. The stored digest is what
// `head -c -32 FILE | sha1sum` gives for a correctly signed file.
TEST(Verify, ShowPrintsTheTrailerFields) {
  ScratchDir dir;
  const std::string good = (dir / "good.bin").string();
  const std::string plain = (dir / "plain.bin").string();
  WriteFileBytes(good, ValidImage());
  WriteFileBytes(plain, Bytes(30, 0x11));
  const std::string digest = RunFilter("head -c -32 | sha1sum | cut -c1-40",
                                       std::string(ValidImage().begin(), ValidImage().end()));
  const RunResult result = RunVerifier({"--show", good, plain});
  EXPECT_EQ(result.out,
            good + ": OK\n" +
                "  file length:      136\n"
                "  length field:     136\n"
                "  unsigned length:  100\n"
                "  stored digest:    " +
                digest.substr(0, 40) + "\n" + "  computed digest:  " + digest.substr(0, 40) + "\n" +
                "  state:            ok\n" + plain + ": FAILED (shorter than 72 bytes)\n" +
                "  file length:      30\n"
                "  length field:     -\n"
                "  unsigned length:  -\n"
                "  stored digest:    -\n"
                "  computed digest:  -\n"
                "  state:            unsigned\n");
  EXPECT_EQ(result.exit_status, 1);
}

// Every path comes out as valid JSON: blanks, quotes and a newline escaped,
// and a path that is not UTF-8 with replacement characters and its bytes in
// "path_hex". A file that cannot be read is an object with state "error".
TEST(Verify, JsonIsValidForEveryPath) {
  SKIP_WITHOUT_JSON_READERS();
  ScratchDir dir;
  const std::vector<std::string> names = {"my fw.bin", "fw \"release\".bin", "fw\nnext.bin",
                                          "fw-\xFF\xFE-\xC3\xA9.bin"};
  std::vector<std::string> arguments{"--json", "--quiet"};
  std::string expected_hex;
  for (const std::string& name : names) {
    WriteFileBytes(dir / name, ValidImage());
    arguments.push_back((dir / name).string());
    expected_hex += LowerHex(arguments.back()) + " ok\n";
  }
  arguments.push_back((dir / "missing.bin").string());
  const RunResult result = RunVerifier(arguments);
  EXPECT_EQ(result.exit_status, 2);
  const std::string python = RunFilter(
      "python3 -c 'import json, sys\n"
      "for line in sys.stdin.read().splitlines():\n"
      "    o = json.loads(line)\n"
      "    raw = bytes.fromhex(o[\"path_hex\"]) if o[\"path_hex\"] else o[\"path\"].encode()\n"
      "    assert (o[\"path_hex\"] is None) == (\"\\ufffd\" not in o[\"path\"])\n"
      "    print(raw.hex(), o[\"state\"])'",
      result.out);
  EXPECT_EQ(python, expected_hex + LowerHex((dir / "missing.bin").string()) + " error\n");
  EXPECT_EQ(RunFilter("jq -r .state", result.out), "ok\nok\nok\nok\nerror\n");
}

TEST(Verify, QuietPrintsOnlyFailuresAndStatusReflectsAnyFailure) {
  ScratchDir dir;
  WriteFileBytes(dir / "good.bin", ValidImage());
  WriteFileBytes(dir / "bad.bin", Bytes(10, 0));
  const std::string good = (dir / "good.bin").string();
  const std::string bad = (dir / "bad.bin").string();
  const RunResult result = RunVerifier({"--quiet", good, bad, good});
  EXPECT_EQ(result.out, bad + ": FAILED (shorter than 72 bytes)\n");
  EXPECT_EQ(result.exit_status, 1);
  const RunResult all_good = RunVerifier({"-q", good});
  EXPECT_EQ(all_good.out, "");
  EXPECT_EQ(all_good.exit_status, 0);
}

TEST(Verify, CommandLineConventions) {
  ScratchDir dir;
  WriteFileBytes(dir / "-q", ValidImage());
  const std::string dash_file = (dir / "-q").string();
  // After "--" an argument that looks like an option is a file.
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const RunResult after_dashes = RunVerifier({"--", "-q"});
  fs::current_path(previous);
  EXPECT_EQ(after_dashes.out, "-q: OK\n");
  EXPECT_EQ(after_dashes.exit_status, 0);

  const RunResult unknown = RunVerifier({"--frobnicate", dash_file});
  EXPECT_EQ(unknown.out, "");
  EXPECT_EQ(unknown.err,
            "binsign-verify: unrecognized option '--frobnicate'\n"
            "Try 'binsign-verify --help' for more information.\n");
  EXPECT_EQ(unknown.exit_status, 2);

  const RunResult no_files = RunVerifier({});
  EXPECT_EQ(no_files.exit_status, 2);
  EXPECT_NE(no_files.err.find("missing file operand"), std::string::npos);

  const RunResult help = RunVerifier({"--help"});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_EQ(help.out.rfind("Usage: binsign-verify [OPTION]... FILE...\n", 0), 0U);

  const RunResult version = RunVerifier({"--version"});
  EXPECT_EQ(version.exit_status, 0);
  EXPECT_EQ(version.out.rfind("binsign-verify ", 0), 0U);
  EXPECT_NE(version.out.find("SHA-1 backend: "), std::string::npos);
}

// Options with a value take it after "=" or as the next argument, as every
// GNU-style option does; --show with --json is refused, not ignored.
TEST(Verify, OptionValuesEitherWayAndShowWithJsonRefused) {
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  WriteFileBytes(path, ValidImage());
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--wait", "5", path.string()},
        std::vector<std::string>{"--wait=5", path.string()}}) {
    const RunResult run = RunVerifier(arguments);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, path.string() + ": OK\n");
  }
  const RunResult missing = RunVerifier({path.string(), "--wait"});
  EXPECT_EQ(missing.exit_status, 2);
  EXPECT_NE(missing.err.find("option '--wait' requires an argument"), std::string::npos);

  const RunResult both = RunVerifier({"--show", "--json", path.string()});
  EXPECT_EQ(both.exit_status, 2);
  EXPECT_EQ(both.out, "");
  EXPECT_NE(both.err.find("--show and --json do not go together"), std::string::npos) << both.err;
}

// "-" reads the image from standard input, a slot dump piped from a device.
TEST(Verify, StandardInputIsAnImageOrASlot) {
  ScratchDir dir;
  Bytes slot = ValidImage();
  const Bytes image = slot;
  slot.resize(slot.size() + 300, 0xFF);
  // Under an emulator (a cross build's tests) the verifier runs through it.
  const std::string verifier = EmulatorCommand() + " '" + BINSIGN_VERIFY_EXE + "'";
  const auto run = [&](const std::string& options, const Bytes& input) {
    return RunFilter(verifier + " " + options + " -; echo \"status $?\"",
                     std::string(input.begin(), input.end()));
  };
  EXPECT_EQ(run("", image), "-: OK\nstatus 0\n");
  EXPECT_EQ(run("--slot", slot), "-: OK\nstatus 0\n");
  EXPECT_EQ(run("", slot), "-: FAILED (no trailer marker 36 bytes before the end)\nstatus 1\n");
}

// With --slot a character or block device is read whole (a flash partition);
// /dev/null is a character device that reads as an empty slot.
TEST(Verify, SlotReadsADevice) {
  const RunResult slot = RunVerifier({"--slot", "/dev/null"});
  EXPECT_EQ(slot.out, "/dev/null: FAILED (slot shorter than 36 bytes)\n") << slot.err;
  EXPECT_EQ(slot.exit_status, 1);
  const RunResult file = RunVerifier({"/dev/null"});
  EXPECT_EQ(file.exit_status, 2) << "without --slot a device is refused unopened";
}

// The slot sizes at the edge of the length field: 35 bytes cannot hold it,
// 36 bytes hold it but no image of the 72 bytes a signed image needs.
TEST(Verify, SlotsAtTheLengthFieldsEdgeNameTheirReason) {
  ScratchDir dir;
  const struct {
    std::size_t size;
    std::uint32_t length_field;
    const char* reason;
  } kSlots[] = {
      {35, 0, "slot shorter than 36 bytes"},
      {36, 0, "length field 0 out of range for a slot of 36 bytes"},
      {36, 36, "length field 36 out of range for a slot of 36 bytes"},
      {36, 72, "length field 72 out of range for a slot of 36 bytes"},
  };
  for (const auto& slot : kSlots) {
    Bytes bytes(slot.size, 0xFF);
    if (slot.size >= 36) {
      for (int i = 0; i < 4; ++i)
        bytes[32 + i] = static_cast<std::uint8_t>(slot.length_field >> (8 * i));
    }
    const fs::path path = dir / "slot.bin";
    WriteFileBytes(path, bytes);
    const RunResult run = RunVerifier({"--slot", path.string()});
    EXPECT_EQ(run.out, path.string() + ": FAILED (" + slot.reason + ")\n") << slot.size;
    EXPECT_EQ(run.exit_status, 1);
  }
}

}  // namespace
}  // namespace binsign::testing
