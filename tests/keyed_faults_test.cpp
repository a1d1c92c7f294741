// Signing a raw image in place with a key under failing file operations
// and kills: the image is as found or signed with the key, never a part,
// and whatever a kill leaves, one more run signs to the same bytes. A
// preloaded library fails (or kills the process before) one operation on
// the image; the key file is not touched by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>

#include "fault_shim_runs.h"
#include "image_support.h"
#include "test_support.h"

namespace binsign::testing {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  Bytes image;
};

class KeyedFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = dir_ / "release.pem";
    other_ = dir_ / "old.pem";
    for (const fs::path& key : {key_, other_}) {
      Shell("openssl genpkey -algorithm ed25519 -out " + Quote(key) + " && chmod 600 " +
            Quote(key));
    }
  }

  Bytes SignedWith(const fs::path& key, const Bytes& image) {
    const fs::path path = dir_ / "clean.bin";
    WriteFileBytes(path, image);
    std::vector<std::string> arguments{"-q", path.string()};
    if (!key.empty()) arguments.insert(arguments.begin(), {"--key", key.string()});
    const RunResult run = RunImageTool(arguments);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return ReadFileBytes(path);
  }

  // The shapes the in-place sequence treats differently: nothing after the
  // image (one appending write), an earlier trailer, and an earlier keyed
  // block and trailer (cut first, then appended).
  std::vector<Case> Cases() {
    const Bytes image = Pattern(5000);
    return {{"unsigned", image},
            {"signed without a key", SignedWith({}, image)},
            {"signed with another key", SignedWith(other_, image)}};
  }

  RunResult Sign(const fs::path& path, std::vector<std::string> env = {}) {
    return RunImageTool({"-q", "--key", key_.string(), path.string()}, {.env = std::move(env)});
  }

  // The image operations of a clean signing of `image` at `path`.
  std::vector<std::string> Operations(const fs::path& path, const Bytes& image) {
    WriteFileBytes(path, image);
    const fs::path trace = dir_ / "trace";
    fs::remove(trace);
    Sign(path, ShimEnv(path, {"BINSIGN_FAULT_TRACE=" + trace.string()}));
    return ReadTrace(trace);
  }

  ScratchDir dir_;
  fs::path key_;
  fs::path other_;
};

TEST_F(KeyedFaults, EveryFailingOperationLeavesTheImageAsFoundOrSigned) {
  int faults = 0;
  for (const Case& c : Cases()) {
    const Bytes expected = SignedWith(key_, c.image);
    const fs::path path = dir_ / "fw.bin";
    const std::vector<std::string> operations = Operations(path, c.image);
    ASSERT_EQ(ReadFileBytes(path), expected) << c.name;
    ASSERT_NE(LastIndexOf(operations, "pwrite"), std::string::npos) << c.name;
    for (std::size_t at = 0; at < operations.size(); ++at) {
      for (const std::string kind : {"eio", "enospc", "short"}) {
        const bool transfers = operations[at] == "pread" || operations[at] == "pwrite";
        if (kind == "short" && !transfers) continue;
        WriteFileBytes(path, c.image);
        const RunResult run = Sign(path, FaultEnv(path, at, kind));
        ++faults;
        const std::string where = std::string(c.name) + ", " + kind + " at " + std::to_string(at) +
                                  " (" + operations[at] + ")";
        const Bytes after = ReadFileBytes(path);
        if (run.exit_status == 0) {
          EXPECT_EQ(after, expected) << where;
        } else {
          EXPECT_EQ(after, c.image) << where << "\n" << run.err;
          EXPECT_FALSE(run.err.empty()) << where;
        }
        // A failed write or sync is never success.
        const bool changes = operations[at] == "pwrite" || operations[at] == "ftruncate" ||
                             operations[at] == "fdatasync";
        if (changes && kind != "short") {
          EXPECT_NE(run.exit_status, 0) << where;
        }
      }
    }
  }
  std::cout << "[ faults   ] " << faults << " injected\n";
}

TEST_F(KeyedFaults, KillBeforeEveryOperationThenRerunGivesTheCleanSigning) {
  int kill_points = 0;
  for (const Case& c : Cases()) {
    const Bytes expected = SignedWith(key_, c.image);
    const fs::path path = dir_ / "fw.bin";
    const std::size_t operations = Operations(path, c.image).size();
    for (std::size_t at = 0; at < operations; ++at) {
      WriteFileBytes(path, c.image);
      const RunResult killed = Sign(path, FaultEnv(path, at, "kill"));
      ++kill_points;
      const std::string where = std::string(c.name) + ", killed at " + std::to_string(at);
      EXPECT_EQ(killed.exit_status, -1) << where;
      // As found, signed, or the image alone (its length field old or
      // new): never part of a block.
      const Bytes left = ReadFileBytes(path);
      const Bytes image_alone(c.image.begin(), c.image.begin() + 5000);
      Bytes new_field = image_alone;
      std::copy_n(expected.begin() + 32, 4, new_field.begin() + 32);
      EXPECT_TRUE(left == c.image || left == expected || left == image_alone || left == new_field)
          << where;
      const RunResult rerun = Sign(path);
      EXPECT_EQ(rerun.exit_status, 0) << where << rerun.err;
      EXPECT_EQ(ReadFileBytes(path), expected) << where;
    }
  }
  std::cout << "[ kills    ] " << kill_points << " kill points\n";
}

}  // namespace
}  // namespace binsign::testing
