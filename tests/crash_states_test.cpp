// Power loss in the middle of a signing, or of a repair. The fault library
// records every change that reached the image (writes, truncates, syncs);
// from that record this test builds each state a file system may leave when
// the power fails before the last sync returns, and checks that binsign's
// answer to each is sound: the state verifies, or one more run of binsign
// gives exactly the clean signing, or it is the image as found.
//
// The model of the disk: everything up to the last completed sync is there.
// Of what came after, the file's size is that after some prefix of the size
// changes (a journal commits them in order), and each 512-byte sector piece
// of each later write is there or not, independently (writes reach the disk
// in any order, and a write is torn at sector boundaries). A file system
// with ordered data (ext4's default data=ordered) writes an extending
// write's data before it commits the new size; the states that break this,
// a file grown to a size whose new bytes read as zeros, are counted apart
// and must match what the README lists under "Power loss".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "fault_shim_runs.h"
#include "test_support.h"

namespace binsign::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kSector = 512;

struct Change {
  enum class Kind { kWrite, kTruncate, kSync } kind;
  std::uint64_t offset = 0;  // a write's offset, a truncate's length
  Bytes data;                // a write's bytes
};

Bytes FromHex(const std::string& hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

std::vector<Change> ReadRecord(const fs::path& path) {
  std::vector<Change> changes;
  std::ifstream record(path);
  for (std::string line; std::getline(record, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    Change change;
    if (kind == "write") {
      std::string hex;
      words >> change.offset >> hex;
      change.kind = Change::Kind::kWrite;
      change.data = FromHex(hex);
    } else if (kind == "truncate") {
      change.kind = Change::Kind::kTruncate;
      words >> change.offset;
    } else {
      change.kind = Change::Kind::kSync;
    }
    changes.push_back(change);
  }
  return changes;
}

// One piece of a write that lies within one sector.
struct Piece {
  std::size_t change;  // index into the changes not yet synced
  std::uint64_t offset;
  Bytes data;
};

void Apply(Bytes& content, std::uint64_t offset, const Bytes& data) {
  if (content.size() < offset + data.size()) content.resize(offset + data.size(), 0);
  std::copy(data.begin(), data.end(), content.begin() + static_cast<std::ptrdiff_t>(offset));
}

struct CrashState {
  Bytes content;
  // A size the file system committed although the data it covers did not
  // reach the disk: impossible with ordered data.
  bool needs_unordered_data;
  std::string description;
};

// Every state the disk may hold if the power fails after `changes` were
// made and before a further sync returns.
std::vector<CrashState> StatesAfter(const Bytes& found, const std::vector<Change>& changes) {
  Bytes durable = found;
  std::size_t first_unsynced = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (changes[i].kind != Change::Kind::kSync) continue;
    for (std::size_t j = first_unsynced; j < i; ++j) {
      if (changes[j].kind == Change::Kind::kWrite)
        Apply(durable, changes[j].offset, changes[j].data);
      if (changes[j].kind == Change::Kind::kTruncate) durable.resize(changes[j].offset, 0);
    }
    first_unsynced = i + 1;
  }
  const std::vector<Change> pending(changes.begin() + static_cast<std::ptrdiff_t>(first_unsynced),
                                    changes.end());
  std::vector<Piece> pieces;
  for (std::size_t i = 0; i < pending.size(); ++i) {
    if (pending[i].kind != Change::Kind::kWrite) continue;
    for (std::uint64_t at = 0; at < pending[i].data.size();) {
      const std::uint64_t offset = pending[i].offset + at;
      const std::uint64_t size =
          std::min<std::uint64_t>(pending[i].data.size() - at, kSector - offset % kSector);
      pieces.push_back({i, offset,
                        Bytes(pending[i].data.begin() + static_cast<std::ptrdiff_t>(at),
                              pending[i].data.begin() + static_cast<std::ptrdiff_t>(at + size))});
      at += size;
    }
  }
  EXPECT_LE(pieces.size(), 12U) << "too many pieces to try every subset";

  std::vector<CrashState> states;
  for (std::size_t sizes = 0; sizes <= pending.size(); ++sizes) {
    // The size after the first `sizes` pending changes, and the bytes those
    // changes added to the file (which ordered data puts on the disk first).
    std::uint64_t size = durable.size();
    std::vector<bool> grew(pieces.size(), false);
    for (std::size_t i = 0; i < sizes; ++i) {
      if (pending[i].kind == Change::Kind::kTruncate) size = pending[i].offset;
      if (pending[i].kind != Change::Kind::kWrite) continue;
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        if (pieces[p].change == i && pieces[p].offset + pieces[p].data.size() > size)
          grew[p] = true;
      }
      size = std::max<std::uint64_t>(size, pending[i].offset + pending[i].data.size());
    }
    for (std::uint64_t subset = 0; subset < (std::uint64_t{1} << pieces.size()); ++subset) {
      Bytes content = durable;
      bool unordered = false;
      std::string present;
      for (std::size_t p = 0; p < pieces.size(); ++p) {
        const bool there = ((subset >> p) & 1) != 0;
        present += there ? '1' : '0';
        if (there) Apply(content, pieces[p].offset, pieces[p].data);
        if (!there && grew[p]) unordered = true;
      }
      content.resize(size, 0);
      states.push_back({content, unordered,
                        std::to_string(first_unsynced) + " synced, " + std::to_string(sizes) +
                            " of " + std::to_string(pending.size()) + " size changes, pieces " +
                            present});
    }
  }
  return states;
}

// binsign's run on `image`, optionally with the image operation at
// `failing_write` failing (so that the image is put back), recorded change
// by change.
std::vector<Change> RecordRun(const Bytes& image, std::size_t failing_write) {
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  WriteFileBytes(path, image);
  const bool fails = failing_write != std::string::npos;
  std::vector<std::string> settings = {"BINSIGN_FAULT_RECORD=" + (dir / "record").string()};
  if (fails) {
    settings.push_back("BINSIGN_FAULT_AT=" + std::to_string(failing_write));
    settings.push_back("BINSIGN_FAULT_KIND=eio");
  }
  const RunResult run = RunBinsign({path.string()}, {.env = ShimEnv(path, settings)});
  EXPECT_EQ(run.exit_status, fails ? 1 : 0) << run.out << run.err;
  return ReadRecord(dir / "record");
}

struct Shape {
  const char* name;
  Bytes image;
};

// The ways the signing writes: appending a trailer (within a sector, and
// across a sector boundary), rewriting one in place (unchanged, and changed
// across a boundary), padding a short image, and a short image with a
// trailer.
std::vector<Shape> Shapes() {
  Bytes stale = ExpectedSignedImage(Pattern(1000));
  stale[500] ^= 1;
  return {{"unsigned 100", Pattern(100)},
          {"unsigned 1000, trailer across a sector", Pattern(1000)},
          {"signed 136", ExpectedSignedImage(Pattern(100))},
          {"stale trailer across a sector", stale},
          {"short 10", Pattern(10)},
          {"short with trailer 40", WithMarkerAt(Pattern(40), 4)}};
}

enum class Verdict { kVerifies, kResignsClean, kAsFound, kNone };

Verdict Judge(const Bytes& state, const Bytes& found, const Bytes& clean) {
  ScratchDir dir;
  const fs::path path = dir / "fw.bin";
  WriteFileBytes(path, state);
  if (RunVerifier({path.string()}).exit_status == 0) return Verdict::kVerifies;
  if (state == found) return Verdict::kAsFound;
  RunBinsign({path.string()});
  return ReadFileBytes(path) == clean ? Verdict::kResignsClean : Verdict::kNone;
}

TEST(PowerLoss, EveryCrashStateVerifiesResignsCleanOrIsAsFound) {
  int explored = 0;
  int unordered_only = 0;
  for (const Shape& shape : Shapes()) {
    const Bytes clean = ExpectedSignedImage(shape.image);
    const std::size_t last_write = LastIndexOf(TraceOperations(shape.image), "pwrite");
    ASSERT_NE(last_write, std::string::npos) << shape.name;
    for (const bool repair : {false, true}) {
      const std::vector<Change> changes =
          RecordRun(shape.image, repair ? last_write : std::string::npos);
      ASSERT_FALSE(changes.empty()) << shape.name;
      EXPECT_EQ(changes.back().kind, Change::Kind::kSync) << shape.name << ": no final sync";
      // The power fails before the change at `crash` is made (a sync: before
      // it returns).
      for (std::size_t crash = 0; crash < changes.size(); ++crash) {
        const std::vector<Change> made(changes.begin(),
                                       changes.begin() + static_cast<std::ptrdiff_t>(crash));
        for (const CrashState& state : StatesAfter(shape.image, made)) {
          ++explored;
          const Verdict verdict = Judge(state.content, shape.image, clean);
          if (verdict != Verdict::kNone) continue;
          const std::string where = std::string(shape.name) + (repair ? ", repair" : ", signing") +
                                    ", crash before change " + std::to_string(crash) + ": " +
                                    state.description;
          EXPECT_TRUE(state.needs_unordered_data) << where;
          // What the README says of these states: the new bytes read as
          // zeros, so there is no marker where it belongs.
          if (state.needs_unordered_data) {
            ++unordered_only;
            std::cout << "[ unordered] " << where << ": " << state.content.size() << " bytes\n";
            const std::size_t size = state.content.size();
            EXPECT_TRUE(size < 36 || WithMarkerAt(state.content, size - 36) != state.content)
                << where;
          }
        }
      }
    }
  }
  std::cout << "[ crashes  ] " << explored << " crash states, " << unordered_only
            << " possible only without ordered data\n";
}

}  // namespace
}  // namespace binsign::testing
