// binsign under failing file operations, kills and concurrent runs. A
// preloaded library makes one image operation fail (or kills the process
// just before it); the real binary runs on real files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "fault_shim_runs.h"
#include "signer/read_ahead.h"
#include "test_support.h"

namespace binsign::testing {
namespace {

namespace fs = std::filesystem;

struct Image {
  const char* name;
  Bytes bytes;
};

// The shapes the sequence treats differently: an unsigned image (two
// appending writes), a signed one (rewritten in place), a short one (one
// write that pads it), and a short one that carries a trailer.
std::vector<Image> Images() {
  return {{"unsigned 100", Pattern(100)},
          {"signed 136", ExpectedSignedImage(Pattern(100))},
          {"short 10", Pattern(10)},
          {"short with trailer 40", WithMarkerAt(Pattern(40), 4)}};
}

// The image operations of a run on a fresh copy of `image` whose write at
// index `failing_write` fails, so that the image is put back.
std::vector<std::string> RepairOperations(const fs::path& path, const Bytes& image,
                                          std::size_t failing_write) {
  WriteFileBytes(path, image);
  return TraceRun(path,
                  {"BINSIGN_FAULT_AT=" + std::to_string(failing_write), "BINSIGN_FAULT_KIND=eio"});
}

std::string LastLines(const std::string& out, int count) {
  std::size_t at = out.size();
  for (int i = 0; i <= count && at != std::string::npos && at > 0; ++i) {
    at = out.rfind("\r\n", at - 1);
  }
  return at == std::string::npos ? out : out.substr(at + 2);
}

// What a failing operation must lead to. Opening failures are handled open
// failures; reading failures end the run as unhandled I/O errors before
// anything is written; writing and syncing failures are undone and
// reported; closing comes after the sync, when the image is safe.
struct Expectation {
  int exit_status;
  std::string line;  // a line the output must contain ("" for none)
  bool signed_afterwards;
};

Expectation Expect(const std::vector<std::string>& operations, std::size_t at,
                   const std::string& path) {
  const std::string& operation = operations[at];
  const bool during_open =
      operation == "locate" || operation == "open" || operation == "flock" ||
      (operation == "fstat" &&
       std::find(operations.begin(), operations.begin() + at, "fstat") == operations.begin() + at);
  if (during_open) return {1, "Can not open file \"" + path + "\"!\r\n", false};
  if (operation == "fstat" || operation == "pread") return {217, "", false};
  if (operation == "pwrite" || operation == "ftruncate" || operation == "fdatasync") {
    return {1, "Can not write file \"" + path + "\"!\r\n", false};
  }
  return {0, path + " signed Ok\r\n", true};
}

TEST(FaultInjection, EveryFailingOperationLeavesTheImageAsFoundOrSigned) {
  int faults = 0;
  for (const Image& image : Images()) {
    const Bytes expected = ExpectedSignedImage(image.bytes);
    const std::vector<std::string> operations = TraceOperations(image.bytes);
    ASSERT_GE(operations.size(), 5U) << image.name;
    for (std::size_t at = 0; at < operations.size(); ++at) {
      for (const std::string kind : {"eio", "enospc", "short"}) {
        const bool transfers = operations[at] == "pread" || operations[at] == "pwrite";
        if (kind == "short" && !transfers) continue;
        ScratchDir dir;
        const fs::path path = dir / "fw.bin";
        WriteFileBytes(path, image.bytes);
        const RunResult run = RunBinsign({path.string()}, {.env = FaultEnv(path, at, kind)});
        ++faults;
        const std::string where = std::string(image.name) + ", " + kind + " at " +
                                  std::to_string(at) + " (" + operations[at] + ")";
        const Bytes after = ReadFileBytes(path);
        if (kind == "short") {
          // The loops retry a short transfer; a short write that runs into
          // a full disk is undone like any failed write.
          EXPECT_TRUE((run.exit_status == 0 && after == expected) ||
                      (run.exit_status == 1 && after == image.bytes))
              << where << "\n"
              << run.out;
          continue;
        }
        const Expectation expectation = Expect(operations, at, path.string());
        EXPECT_EQ(run.exit_status, expectation.exit_status) << where << "\n" << run.out << run.err;
        EXPECT_NE(run.out.find(expectation.line), std::string::npos) << where << "\n" << run.out;
        EXPECT_EQ(after, expectation.signed_afterwards ? expected : image.bytes) << where;
        if (expectation.exit_status == 1) {
          EXPECT_EQ(LastLines(run.out, 2),
                    "Some error...\r\n+-----------------------------------------------------+\r\n")
              << where;
        }
        if (expectation.exit_status == 217) {
          EXPECT_NE(run.err.find("\r\nEInOutError: "), std::string::npos) << where;
        }
      }
    }
  }
  std::cout << "[ faults   ] " << faults << " injected\n";
}

// A kill can land between any two operations. Whatever it leaves behind, the
// next run must produce exactly the bytes of a clean signing.
TEST(CrashConsistency, KillBeforeEveryOperationThenRerunGivesCleanSigning) {
  int kill_points = 0;
  for (const Image& image : Images()) {
    const Bytes expected = ExpectedSignedImage(image.bytes);
    const std::size_t operations = TraceOperations(image.bytes).size();
    for (std::size_t at = 0; at < operations; ++at) {
      ScratchDir dir;
      const fs::path path = dir / "fw.bin";
      WriteFileBytes(path, image.bytes);
      const RunResult killed = RunBinsign({path.string()}, {.env = FaultEnv(path, at, "kill")});
      ++kill_points;
      const std::string where = std::string(image.name) + ", killed at " + std::to_string(at);
      EXPECT_EQ(killed.exit_status, -1) << where;
      const Bytes left = ReadFileBytes(path);
      // Never a short image half padded: as found, signed, at least 36
      // bytes, or a short image cut to its content before it is padded.
      const bool stripped_short = left.size() < 36 && image.bytes.size() == left.size() + 36 &&
                                  std::equal(left.begin(), left.end(), image.bytes.begin()) &&
                                  WithMarkerAt(image.bytes, left.size()) == image.bytes;
      EXPECT_TRUE(left == image.bytes || left == expected || left.size() >= 36 || stripped_short)
          << where;
      const RunResult rerun = RunBinsign({path.string()});
      EXPECT_EQ(rerun.exit_status, 0) << where;
      EXPECT_EQ(ReadFileBytes(path), expected) << where;
    }
  }
  std::cout << "[ kills    ] " << kill_points << " kill points\n";
}

// Two runs started together on one image: each either signs or is refused by
// the lock, and the image always ends as one clean signing makes it.
TEST(Races, ConcurrentRunsNeverCorruptTheImage) {
  constexpr int kRounds = 200;
  const std::vector<Image> images = Images();
  std::vector<Bytes> expected;
  for (const Image& image : images) expected.push_back(ExpectedSignedImage(image.bytes));
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  int refused = 0;
  for (int round = 0; round < kRounds; ++round) {
    const std::size_t which = static_cast<std::size_t>(round) % images.size();
    WriteFileBytes(path, images[which].bytes);
    RunResult results[2];
    std::thread other([&] { results[1] = RunBinsign({path.string()}); });
    results[0] = RunBinsign({path.string()});
    other.join();
    for (const RunResult& result : results) {
      if (result.exit_status == 1) {
        ++refused;
        EXPECT_NE(result.out.find("Can not open file \"" + path.string() + "\"!"),
                  std::string::npos);
      } else {
        EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
      }
    }
    ASSERT_EQ(ReadFileBytes(path), expected[which]) << "round " << round;
  }
  std::cout << "[ races    ] " << kRounds << " racing pairs, " << refused << " runs refused\n";
}

// flock(1) holding `path` (exclusively, or as `mode` says) until released.
HeldFile::Command FlockHolder(const fs::path& path, const std::string& mode = "-x") {
  return [path, mode](const std::string& ready, const std::string& release) {
    return std::vector<std::string>{
        "flock", mode, path.string(), "-c",
        "touch '" + ready + "'; while [ ! -e '" + release + "' ]; do sleep 0.01; done"};
  };
}

// binsign-verify waits while another process holds the image, as binsign
// does from its open to its close: here the holder finishes a signing
// while the verifier waits, and the verifier judges only the result.
TEST(Races, VerifierWaitsForTheImagesHolder) {
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  const Bytes signed_image = ExpectedSignedImage(Pattern(100));
  Bytes half_signed = Pattern(100);
  std::copy_n(signed_image.begin() + 32, 4, half_signed.begin() + 32);
  WriteFileBytes(path, half_signed);
  HeldFile holder(dir.path(), FlockHolder(path));
  ASSERT_TRUE(holder.held()) << "flock(1) did not take the lock";
  std::atomic<bool> finished = false;
  RunResult verdict;
  std::thread verifier([&] {
    verdict = RunVerifier({path.string()}, {.timeout_seconds = 60});
    finished = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(finished) << "binsign-verify did not wait for the holder";
  WriteFileBytes(path, signed_image);
  EXPECT_EQ(holder.Release(), 0);
  verifier.join();
  EXPECT_EQ(verdict.exit_status, 0) << verdict.out << verdict.err;
  EXPECT_EQ(verdict.out, path.string() + ": OK\n");
}

TEST(Races, ImageHeldWithFlockCommandIsRefusedUntilReleased) {
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  WriteFileBytes(path, Pattern(100));
  HeldFile holder(dir.path(), FlockHolder(path));
  ASSERT_TRUE(holder.held()) << "flock(1) did not take the lock";
  // At once, not after the wait for readers: stopped at 10 s otherwise.
  const RunResult refused = RunBinsign({path.string()}, {.timeout_seconds = 10});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(ReadFileBytes(path), Pattern(100));
  EXPECT_EQ(holder.Release(), 0);
  EXPECT_EQ(RunBinsign({path.string()}).exit_status, 0);
  EXPECT_EQ(ReadFileBytes(path), ExpectedSignedImage(Pattern(100)));
}

// A check under way holds a shared lock while it reads: binsign waits for
// it instead of failing the build.
TEST(Races, SigningWaitsForAReader) {
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  WriteFileBytes(path, Pattern(100));
  HeldFile reader(dir.path(), FlockHolder(path, "-s"));
  ASSERT_TRUE(reader.held()) << "flock(1) did not take the lock";
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    reader.Release();
  });
  const RunResult run = RunBinsign({path.string()}, {.timeout_seconds = 60});
  release.join();
  EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
  EXPECT_NE(
      run.err.find("binsign: waiting for another process that holds " + path.string() + "\r\n"),
      std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFileBytes(path), ExpectedSignedImage(Pattern(100)));
}

// The verifier's wait has a limit and words: a line once it has waited a
// second, status 2 at the limit; --wait=0 does not wait at all.
TEST(Races, VerifierWaitIsBoundedAndSaysSo) {
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  WriteFileBytes(path, ExpectedSignedImage(Pattern(100)));
  HeldFile holder(dir.path(), FlockHolder(path));
  ASSERT_TRUE(holder.held()) << "flock(1) did not take the lock";
  const struct {
    const char* wait;
    bool says_waiting;
    const char* problem;
  } kWaits[] = {{"--wait=0", false, "still held by another process after 0 s"},
                {"--wait=3", true, "still held by another process after 3 s"}};
  for (const auto& wait : kWaits) {
    // Within its limit and a second: a wait twice as long is stopped by the
    // alarm and fails.
    const RunResult run = RunVerifier({wait.wait, path.string()}, {.timeout_seconds = 5});
    EXPECT_EQ(run.exit_status, 2) << wait.wait;
    EXPECT_EQ(run.out, "") << wait.wait;
    EXPECT_EQ(run.err.find("binsign-verify: waiting for another process that holds " +
                           path.string() + "\n") != std::string::npos,
              wait.says_waiting)
        << wait.wait << "\n"
        << run.err;
    EXPECT_NE(run.err.find("binsign-verify: " + path.string() + ": " + wait.problem + "\n"),
              std::string::npos)
        << wait.wait << "\n"
        << run.err;
  }
  EXPECT_EQ(holder.Release(), 0);
}

// A holder that lets go within the first second is waited for without a
// word: the waiting line comes only once a wait has lasted a second.
TEST(Races, VerifierSaysNothingForAShortWait) {
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  WriteFileBytes(path, ExpectedSignedImage(Pattern(100)));
  HeldFile holder(dir.path(), FlockHolder(path));
  ASSERT_TRUE(holder.held()) << "flock(1) did not take the lock";
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    holder.Release();
  });
  const RunResult run = RunVerifier({"--wait=5", path.string()}, {.timeout_seconds = 30});
  release.join();
  EXPECT_EQ(run.exit_status, 0) << run.err;
  EXPECT_EQ(run.err, "");
}

// A file system without locks: both tools go on without one and say so.
// Each answer by which a file system says it has no locks: ENOLCK (NFS
// without a lock daemon), EOPNOTSUPP and ENOSYS (FUSE and other file
// systems without flock).
TEST(Races, NoLocksOnTheFileSystemIsSaidAndWorkGoesOn) {
  for (const std::string kind : {"enolck", "eopnotsupp", "enosys"})
    for (const bool verifier : {false, true}) {
      ScratchDir dir;
      const fs::path path = dir / "fw.bin";
      WriteFileBytes(path, verifier ? ExpectedSignedImage(Pattern(100)) : Pattern(100));
      const std::vector<std::string> operations = TraceRun(path, {}, verifier);
      const auto flock = std::find(operations.begin(), operations.end(), "flock");
      ASSERT_NE(flock, operations.end());
      const RunResult run =
          verifier ? RunVerifier({path.string()},
                                 {.env = FaultEnv(path, flock - operations.begin(), kind)})
                   : RunBinsign({path.string()},
                                {.env = FaultEnv(path, flock - operations.begin(), kind)});
      const std::string where = (verifier ? "binsign-verify, " : "binsign, ") + kind;
      EXPECT_EQ(run.exit_status, 0) << where << "\n" << run.out << run.err;
      EXPECT_NE(run.err.find(path.string() + ": the file system has no locks; "), std::string::npos)
          << where << "\n"
          << run.err;
      EXPECT_EQ(ReadFileBytes(path), ExpectedSignedImage(Pattern(100))) << where;
    }
}

}  // namespace
}  // namespace binsign::testing

namespace binsign::testing {
namespace {

// Durability: a clean signing syncs after its last write, and a repair syncs
// after its restoring writes; otherwise a power loss could undo either.
TEST(Durability, SigningAndRepairBothSyncAfterTheirLastWrite) {
  for (const Image& image : Images()) {
    ScratchDir dir;
    const fs::path path = dir / "fw.bin";
    WriteFileBytes(path, image.bytes);
    const std::vector<std::string> clean = TraceRun(path);
    const std::size_t last_write = LastIndexOf(clean, "pwrite");
    ASSERT_NE(last_write, std::string::npos) << image.name;
    EXPECT_NE(std::find(clean.begin() + static_cast<std::ptrdiff_t>(last_write), clean.end(),
                        "fdatasync"),
              clean.end())
        << image.name << ": no sync after the last write";

    const std::vector<std::string> repaired = RepairOperations(path, image.bytes, last_write);
    EXPECT_EQ(ReadFileBytes(path), image.bytes) << image.name;
    const auto after_fault = repaired.begin() + static_cast<std::ptrdiff_t>(last_write) + 1;
    const auto truncate = std::find(after_fault, repaired.end(), "ftruncate");
    ASSERT_NE(truncate, repaired.end()) << image.name << ": the repair did not truncate";
    EXPECT_NE(std::find(truncate, repaired.end(), "fdatasync"), repaired.end())
        << image.name << ": no sync after the repair";
  }
}

// Asynchronous signals that end a process by default: the ones a user sends
// (SIGINT from Ctrl-C, SIGHUP from a closed terminal), a request from a
// build system (SIGTERM, SIGUSR1), a timer (SIGALRM), a real-time signal,
// and SIGPIPE, which binsign ignores (a closed pipe is a failed write to it)
// and so must survive.
struct TerminationSignal {
  const char* name;
  int number;
  bool ends_the_run;
};

std::vector<TerminationSignal> TerminationSignals() {
  return {{"SIGINT", SIGINT, true},   {"SIGHUP", SIGHUP, true},
          {"SIGTERM", SIGTERM, true}, {"SIGUSR1", SIGUSR1, true},
          {"SIGALRM", SIGALRM, true}, {"SIGRTMIN+1", SIGRTMIN + 1, true},
          {"SIGPIPE", SIGPIPE, false}};
}

std::vector<std::string> SignalAfter(std::size_t at, const TerminationSignal& signal,
                                     std::vector<std::string> settings = {}) {
  settings.push_back("BINSIGN_TERM_AFTER=" + std::to_string(at));
  settings.push_back("BINSIGN_TERM_SIGNAL=" + std::to_string(signal.number));
  return settings;
}

// A signal at any point from the first write to the end of the sync, or of
// a repair, takes effect only with the image whole: signed, or exactly as
// found.
TEST(Termination, SignalInTheWriteWindowLeavesTheImageWhole) {
  for (const TerminationSignal& signal : TerminationSignals()) {
    const int expected_signal = signal.ends_the_run ? signal.number : 0;
    for (const Image& image : Images()) {
      const Bytes expected = ExpectedSignedImage(image.bytes);
      const std::vector<std::string> operations = TraceOperations(image.bytes);
      const auto first_write =
          std::find_if(operations.begin(), operations.end(),
                       [](const std::string& op) { return op == "pwrite" || op == "ftruncate"; });
      ASSERT_NE(first_write, operations.end());
      const std::size_t last_write = LastIndexOf(operations, "pwrite");
      const std::size_t close = LastIndexOf(operations, "close");
      for (auto at = static_cast<std::size_t>(first_write - operations.begin()); at < close; ++at) {
        ScratchDir dir;
        const fs::path path = dir / "fw.bin";
        WriteFileBytes(path, image.bytes);
        const RunResult run =
            RunBinsign({path.string()}, {.env = ShimEnv(path, SignalAfter(at, signal))});
        const std::string where = std::string(image.name) + ", " + signal.name + " after " +
                                  std::to_string(at) + " (" + operations[at] + ")";
        EXPECT_EQ(run.signal, expected_signal) << where;
        EXPECT_EQ(ReadFileBytes(path), expected) << where;
      }
      // The same during a repair: the last write fails, the signal comes
      // after each restoring operation.
      ScratchDir dir;
      const fs::path path = dir / "fw.bin";
      const std::vector<std::string> repair = RepairOperations(path, image.bytes, last_write);
      for (std::size_t at = last_write + 1; at < LastIndexOf(repair, "close"); ++at) {
        WriteFileBytes(path, image.bytes);
        const RunResult run = RunBinsign(
            {path.string()},
            {.env = ShimEnv(path, SignalAfter(at, signal,
                                              {"BINSIGN_FAULT_AT=" + std::to_string(last_write),
                                               "BINSIGN_FAULT_KIND=eio"}))});
        const std::string where = std::string(image.name) + ", repair, " + signal.name + " after " +
                                  std::to_string(at) + " (" + repair[at] + ")";
        EXPECT_EQ(run.signal, expected_signal) << where;
        EXPECT_EQ(ReadFileBytes(path), image.bytes) << where;
      }
    }
  }
}

// A signal in the write window whose repair then fails as well: nothing is
// left to protect, and the run ends as it would without the signal, with
// the error report and status 217, never silently by the signal.
TEST(Termination, SignalBeforeAFailedRepairStillEndsInTheReport) {
  for (const TerminationSignal& signal : TerminationSignals()) {
    for (const Image& image : Images()) {
      const std::size_t last_write = LastIndexOf(TraceOperations(image.bytes), "pwrite");
      ScratchDir dir;
      const fs::path path = dir / "fw.bin";
      const std::vector<std::string> repair = RepairOperations(path, image.bytes, last_write);
      // The signal comes with the repair's cut, and its sync fails.
      const std::size_t sync = LastIndexOf(repair, "fdatasync");
      ASSERT_EQ(repair.at(sync - 1), "ftruncate") << image.name;
      WriteFileBytes(path, image.bytes);
      const std::string faults = std::to_string(last_write) + "," + std::to_string(sync);
      const RunResult run = RunBinsign(
          {path.string()}, {.env = ShimEnv(path, SignalAfter(sync - 1, signal,
                                                             {"BINSIGN_FAULT_AT=" + faults,
                                                              "BINSIGN_FAULT_KIND=eio"}))});
      const std::string where = std::string(image.name) + ", " + signal.name;
      EXPECT_EQ(run.signal, 0) << where;
      EXPECT_EQ(run.exit_status, 217) << where;
      EXPECT_NE(run.err.find("EInOutError: the image may hold part of the signing"),
                std::string::npos)
          << where << "\n"
          << run.err;
    }
  }
}

// When the repair itself fails, the image is in no known state: the run must
// not claim the image was left as found. It ends in the error report, and a
// later run on a working disk signs cleanly.
TEST(FailedRepair, EndsInTheErrorReportAndARerunSigns) {
  for (const Image& image : Images()) {
    const Bytes expected = ExpectedSignedImage(image.bytes);
    const std::size_t last_write = LastIndexOf(TraceOperations(image.bytes), "pwrite");
    ScratchDir dir;
    const fs::path path = dir / "fw.bin";
    const std::vector<std::string> repair = RepairOperations(path, image.bytes, last_write);
    for (std::size_t at = last_write + 1; at < LastIndexOf(repair, "close"); ++at) {
      WriteFileBytes(path, image.bytes);
      const std::string faults = std::to_string(last_write) + "," + std::to_string(at);
      const RunResult run = RunBinsign({path.string()}, {.env = FaultEnv(path, faults, "eio")});
      const std::string where = std::string(image.name) + ", repair fails at " +
                                std::to_string(at) + " (" + repair[at] + ")";
      EXPECT_EQ(run.exit_status, 217) << where << "\n" << run.out << run.err;
      EXPECT_EQ(run.out.find("Can not write file"), std::string::npos) << where;
      EXPECT_EQ(run.out.find("Some error..."), std::string::npos) << where;
      EXPECT_NE(run.err.find("\r\nEInOutError: the image may hold part of the signing: "
                             "Input/output error\r\n"),
                std::string::npos)
          << where << "\n"
          << run.err;
      const RunResult rerun = RunBinsign({path.string()});
      EXPECT_EQ(rerun.exit_status, 0) << where;
      EXPECT_EQ(ReadFileBytes(path), expected) << where;
    }
  }
}

// The report names what made the repair fail, not the failure that started
// it: the write fails on a full disk, the repair's cut with an I/O error.
TEST(FailedRepair, ReportNamesTheRepairsOwnFailure) {
  const Bytes image = Pattern(100);
  const std::size_t last_write = LastIndexOf(TraceOperations(image), "pwrite");
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  const std::size_t truncate = LastIndexOf(RepairOperations(path, image, last_write), "ftruncate");
  WriteFileBytes(path, image);
  const RunResult run = RunBinsign(
      {path.string()}, {.env = ShimEnv(path, {"BINSIGN_FAULT_AT=" + std::to_string(last_write) +
                                                  "," + std::to_string(truncate),
                                              "BINSIGN_FAULT_KIND=enospc,eio"})});
  EXPECT_EQ(run.exit_status, 217);
  EXPECT_NE(run.err.find("may hold part of the signing: Input/output error\r\n"), std::string::npos)
      << run.err;
}

// A read that fails while the verifier checks an image: the image could not
// be checked, which is status 2, not a failed check.
TEST(VerifierFaults, ReadErrorDuringTheCheckIsStatusTwo) {
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  WriteFileBytes(path, ExpectedSignedImage(Pattern(100)));
  const std::vector<std::string> operations = TraceRun(path, {}, true);
  int reads = 0;
  for (std::size_t at = 0; at < operations.size(); ++at) {
    if (operations[at] != "pread") continue;
    ++reads;
    const RunResult run = RunVerifier({path.string()}, {.env = FaultEnv(path, at, "eio")});
    EXPECT_EQ(run.exit_status, 2) << "read " << at << "\n" << run.out << run.err;
    EXPECT_EQ(run.out, "") << "read " << at;
    EXPECT_NE(run.err.find(path.string() + ": "), std::string::npos) << "read " << at;
  }
  EXPECT_GE(reads, 2);
}

// A 100-byte image at dir/fw.bin (signed for the verifier), kept under a
// second name, dir/kept.bin, that still reaches the file once its path has
// been swapped for another.
struct KeptImage {
  explicit KeptImage(bool for_verifier)
      : bytes(for_verifier ? ExpectedSignedImage(Pattern(100)) : Pattern(100)) {
    WriteFileBytes(path, bytes);
    fs::create_hard_link(path, kept);
  }
  // One run of the tool on the image under the fault library.
  RunResult Run(bool verifier, const std::vector<std::string>& settings) const {
    const RunOptions options{.env = ShimEnv(path, settings), .timeout_seconds = 20};
    return verifier ? RunVerifier({path.string()}, options) : RunBinsign({path.string()}, options);
  }
  ScratchDir dir;
  fs::path path = dir / "fw.bin";
  fs::path kept = dir / "kept.bin";
  Bytes bytes;
};

// The file behind the image's path is replaced by a FIFO or a link to a
// device just after it was checked, as a racing process could do. The
// check and the open act on one file, so neither tool opens the new one:
// each works on the file it checked (kept here under a second name), and
// the verifier does not hang on the FIFO.
TEST(Devices, SwappedInAfterTheCheckAreNeverOpened) {
  for (const char* swapped_in : {"fifo", "device"}) {
    for (const bool verifier : {false, true}) {
      const std::string where =
          std::string(swapped_in) + (verifier ? ", binsign-verify" : ", binsign");
      const KeptImage image(verifier);
      const ScratchDir& dir = image.dir;
      const fs::path other = dir / "other";
      if (std::string(swapped_in) == "fifo") {
        ASSERT_EQ(::mkfifo(other.c_str(), 0644), 0);
      } else {
        fs::create_symlink("/dev/null", other);
      }
      const RunResult run = image.Run(verifier, {"BINSIGN_SWAP_WITH=" + other.string()});
      EXPECT_EQ(run.signal, 0) << where << ": hung on the swapped-in file";
      EXPECT_EQ(run.exit_status, 0) << where << "\n" << run.out << run.err;
      EXPECT_FALSE(fs::exists(other)) << where << ": the swap did not happen";
      EXPECT_EQ(ReadFileBytes(image.kept), ExpectedSignedImage(Pattern(100))) << where;
    }
  }
}

// Without /proc (a chroot, an early boot system) the image is opened by its
// path and checked before and after the open: both tools still work, and a
// FIFO swapped in just before that open is refused without a hang.
TEST(Devices, WithoutProcTheImageIsOpenedByItsPath) {
  for (const bool verifier : {false, true}) {
    for (const bool swap_in_fifo : {false, true}) {
      const std::string where = std::string(verifier ? "binsign-verify" : "binsign") +
                                (swap_in_fifo ? ", FIFO swapped in" : "");
      const KeptImage image(verifier);
      const ScratchDir& dir = image.dir;
      std::vector<std::string> settings = {"BINSIGN_NO_PROC=1"};
      if (swap_in_fifo) {
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
        settings.push_back("BINSIGN_SWAP_WITH=" + (dir / "fifo").string());
      }
      const RunResult run = image.Run(verifier, settings);
      EXPECT_EQ(run.signal, 0) << where << ": hung";
      if (swap_in_fifo) {
        EXPECT_EQ(run.exit_status, verifier ? 2 : 1) << where << "\n" << run.out << run.err;
        EXPECT_EQ(ReadFileBytes(image.kept), image.bytes) << where;
      } else {
        EXPECT_EQ(run.exit_status, 0) << where << "\n" << run.out << run.err;
        EXPECT_EQ(ReadFileBytes(image.kept), ExpectedSignedImage(Pattern(100))) << where;
      }
    }
  }
}

// Descriptors 0 to 2 closed at start-up: the image must never take one of
// their numbers, where a console line or an error report would land in it.
TEST(Descriptors, ImageNeverTakesAStandardDescriptor) {
  const struct {
    const char* name;
    StdoutMode stdout_mode;
    bool close_stderr;
  } kClosed[] = {{"standard input", StdoutMode::kCapture, false},
                 {"standard input and error", StdoutMode::kCapture, true},
                 {"standard input and output", StdoutMode::kClosed, false},
                 {"all three", StdoutMode::kClosed, true}};
  for (const auto& closed : kClosed) {
    for (const bool verifier : {false, true}) {
      const std::string where =
          std::string(closed.name) + (verifier ? ", binsign-verify" : ", binsign");
      ScratchDir dir;
      const fs::path path = dir / "fw.bin";
      WriteFileBytes(path, ExpectedSignedImage(Pattern(100)));
      const fs::path trace = dir / "trace";
      const RunOptions options{.stdout_mode = closed.stdout_mode,
                               .close_stderr = closed.close_stderr,
                               .env = ShimEnv(path, {"BINSIGN_FAULT_TRACE=" + trace.string()}),
                               .direct = true};
      if (verifier) {
        RunVerifier({path.string()}, options);
      } else {
        RunBinsign({path.string()}, options);
      }
      const std::vector<std::string> operations = ReadTrace(trace);
      EXPECT_EQ(std::count(operations.begin(), operations.end(), "image on a standard descriptor"),
                0)
          << where;
      EXPECT_EQ(ReadFileBytes(path), ExpectedSignedImage(Pattern(100))) << where;
    }
  }
}

// Opening a terminal, tape or watchdog node can act on the device, so
// anything that is not a regular file is refused before it is opened.
TEST(Devices, AreRefusedWithoutBeingOpened) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo((dir / "pipe.bin").c_str(), 0644), 0);
  fs::create_symlink("/dev/null", dir / "null.bin");
  for (const char* name : {"pipe.bin", "null.bin"}) {
    for (const bool verifier : {false, true}) {
      const std::vector<std::string> operations = TraceRun(dir / name, {}, verifier);
      EXPECT_EQ(std::find(operations.begin(), operations.end(), "open"), operations.end())
          << name << (verifier ? " (binsign-verify)" : " (binsign)");
    }
  }
}

}  // namespace
}  // namespace binsign::testing

namespace binsign::testing {
namespace {

// An image large enough to be read ahead by a second thread: a read that
// fails or comes back short in that thread, at the first, a middle or the
// last chunk, and a kill in the middle, end as for a small image.
TEST(ReadAheadFaults, ReaderThreadFaultsEndAsForASmallImage) {
  const Bytes image = Pattern(static_cast<std::size_t>(kReadAheadThreshold) + 1000, 11);
  const Bytes expected = ExpectedSignedImage(image);
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  WriteFileBytes(path, image);
  const std::vector<std::string> operations = TraceRun(path);
  std::vector<std::size_t> reads;
  for (std::size_t at = 0; at < operations.size(); ++at) {
    if (operations[at] == "pread") reads.push_back(at);
  }
  // The first read is recognition, the last one saves the bytes the
  // signing overwrites; the digest's reads lie between.
  ASSERT_GT(reads.size(), 100U);
  const std::size_t first = reads[1];
  const std::size_t middle = reads[reads.size() / 2];
  const std::size_t last = reads[reads.size() - 2];
  for (const std::size_t at : {first, middle, last}) {
    for (const std::string kind : {"eio", "short"}) {
      const std::string where = kind + " at read " + std::to_string(at);
      WriteFileBytes(path, image);
      const RunResult run = RunBinsign({path.string()}, {.env = FaultEnv(path, at, kind)});
      if (kind == "eio") {
        EXPECT_EQ(run.exit_status, 217) << where << "\n" << run.out << run.err;
        EXPECT_EQ(run.out, Lines({kBanner})) << where;
        // A failed read changed nothing, and its report must not say otherwise.
        EXPECT_NE(run.err.find("\r\nEInOutError: Input/output error\r\n"), std::string::npos)
            << where << "\n"
            << run.err;
        EXPECT_TRUE(ReadFileBytes(path) == image) << where;
      } else {
        // A short read is read on from where it stopped.
        EXPECT_EQ(run.exit_status, 0) << where << "\n" << run.out << run.err;
        EXPECT_EQ(run.out, SignedOutput(expected, path.string())) << where;
        EXPECT_TRUE(ReadFileBytes(path) == expected) << where;
      }
    }
  }
  WriteFileBytes(path, image);
  const RunResult killed = RunBinsign({path.string()}, {.env = FaultEnv(path, middle, "kill")});
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_TRUE(ReadFileBytes(path) == image);
  EXPECT_EQ(RunBinsign({path.string()}).exit_status, 0);
  EXPECT_TRUE(ReadFileBytes(path) == expected);
}

}  // namespace
}  // namespace binsign::testing
