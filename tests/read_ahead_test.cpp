// Reading ahead in a second thread must change nothing but the speed: the
// same bytes in the same order, the same digest, the same errors, and no
// thread left behind on any path.
#include "signer/read_ahead.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <sched.h>
#endif

#include <algorithm>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "faulty_image.h"
#include "refused_allocations.h"
#include "sha1/read_chunk.h"
#include "sha1/sha1_stream.h"
#include "signer/digest_lane.h"
#include "signer/image_digest.h"
#include "signer/layout.h"
#include "signer/platform.h"
#include "verify/memory_image.h"

namespace binsign {
namespace {

using sha1::kReadChunkSize;

constexpr std::uint64_t kNeverAhead = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kAlwaysAhead = 1;

Bytes Random(std::size_t length) {
  Bytes bytes(length);
  std::uint32_t x = 12345;
  for (auto& byte : bytes) {
    x = x * 1664525U + 1013904223U;
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return bytes;
}

std::vector<sha1::Backend> Backends() {
  std::vector<sha1::Backend> backends{sha1::Backend::kPortable};
  if (sha1::ActiveBackend() != sha1::Backend::kPortable) backends.push_back(sha1::ActiveBackend());
  return backends;
}

// Around the real threshold, and with read-ahead forced on sizes that end
// inside a buffer, inside a block, on a block and on a buffer boundary.
TEST(ReadAhead, DigestsEqualTheSingleThreadedDigest) {
  struct Case {
    std::size_t size;
    std::uint64_t threshold;
  };
  std::vector<Case> cases;
  for (const std::uint64_t size :
       {kReadAheadThreshold - 1, kReadAheadThreshold, kReadAheadThreshold + 1}) {
    cases.push_back({static_cast<std::size_t>(size), kReadAheadThreshold});
  }
  for (const std::size_t size :
       {std::size_t{37}, std::size_t{100}, kReadChunkSize - 1, kReadChunkSize, kReadChunkSize + 1,
        kReadAheadChunks * kReadChunkSize + 37, 9 * kReadChunkSize + 100000,
        9 * kReadChunkSize + 64}) {
    cases.push_back({size, kAlwaysAhead});
  }
  const Bytes all = Random(static_cast<std::size_t>(kReadAheadThreshold + 1));
  for (const sha1::Backend backend : Backends()) {
    for (const Case& c : cases) {
      const std::string where =
          std::string(sha1::BackendName(backend)) + ", " + std::to_string(c.size) + " bytes";
      Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.size));
      FaultyImage image(bytes, {});
      const sha1::DigestState expected = sha1::Sha1Of(bytes, backend);
      EXPECT_EQ(DigestPrefix(image, bytes.size(), backend, c.threshold), expected) << where;
      const SignPlan plan = PlanSigning(bytes.size(), false);
      EXPECT_EQ(DigestSignedContent(image, plan, backend, c.threshold),
                DigestSignedContent(image, plan, backend, kNeverAhead))
          << where;
    }
  }
}

// What a lane is fed, kept whole; it may fail at a chosen call.
class RecordingLane final : public DigestLane {
 public:
  explicit RecordingLane(int fail_at = -1) : fail_at_(fail_at) {}
  void Update(std::span<const std::uint8_t> bytes) override {
    if (calls_++ == fail_at_) throw std::runtime_error("lane failed");
    seen.insert(seen.end(), bytes.begin(), bytes.end());
  }
  Bytes seen;

 private:
  int fail_at_;
  int calls_ = 0;
};

// The SHA-1 sees the image with its length field replaced (or as read),
// the lane its first bytes with the field as zeros, whether the lane runs
// in its own thread or not, in chunks of either size, from a file or from
// memory.
TEST(DigestLane, BothDigestsSeeTheirBytesFromOneRead) {
  struct Case {
    std::size_t size;
    std::size_t lane_end;
    std::uint64_t threshold;
    bool field;
  };
  const std::vector<Case> cases = {
      {36, 36, kNeverAhead, true},
      {100, 36, kAlwaysAhead, true},
      {kLaneChunkSize + 77, kLaneChunkSize - 3, kAlwaysAhead, true},
      {3 * kLaneChunkSize - 1, 2 * kLaneChunkSize + 1000, kAlwaysAhead, true},
      {3 * kLaneChunkSize, 3 * kLaneChunkSize, kAlwaysAhead, false},
      {2 * kLaneChunkSize + 5, kLaneChunkSize, kNeverAhead, true},
  };
  const Bytes all = Random(3 * kLaneChunkSize);
  const LengthField field = {0xA1, 0xB2, 0xC3, 0xD4};
  for (const Case& c : cases) {
    for (const bool held : {false, true}) {
      const std::string where = std::to_string(c.size) + " bytes, lane " +
                                std::to_string(c.lane_end) + (held ? ", held" : ", read");
      Bytes bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(c.size));
      FaultyImage file(bytes, {});
      SpanImage memory(bytes);
      ImageFile& image = held ? static_cast<ImageFile&>(memory) : file;
      sha1::Sha1Stream stream;
      RecordingLane lane;
      DigestWithLane(image, c.size, c.field ? std::optional(field) : std::nullopt, stream, lane,
                     c.lane_end, c.threshold);
      Bytes for_sha1 = bytes;
      if (c.field) std::copy(field.begin(), field.end(), for_sha1.begin() + 32);
      EXPECT_EQ(stream.Finish(), sha1::Sha1Of(for_sha1)) << where;
      Bytes for_lane(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(c.lane_end));
      std::fill_n(for_lane.begin() + 32, 4, 0);
      EXPECT_EQ(lane.seen, for_lane) << where;
    }
  }
}

// A lane that fails, or a read that fails, reaches the caller, with the
// lane's thread ended.
TEST(DigestLane, ErrorsOfEitherSideReachTheCaller) {
  const Bytes bytes = Random(5 * kLaneChunkSize);
  for (const int failing : {0, 2, 4}) {
    Bytes copy = bytes;
    FaultyImage image(copy, {});
    sha1::Sha1Stream stream;
    RecordingLane lane(failing);
    EXPECT_THROW(
        DigestWithLane(image, copy.size(), std::nullopt, stream, lane, copy.size(), kAlwaysAhead),
        std::runtime_error)
        << "lane call " << failing;
  }
  for (const int failing : {0, 3}) {
    Bytes copy = bytes;
    FaultyImage image(copy, {.fail_read = failing});
    sha1::Sha1Stream stream;
    RecordingLane lane;
    EXPECT_THROW(
        DigestWithLane(image, copy.size(), std::nullopt, stream, lane, copy.size(), kAlwaysAhead),
        ToolError)
        << "read " << failing;
  }
}

// A failed read at the first, a middle and the last chunk, and a file that
// ends early: the error reaches the caller, and the call returns.
TEST(ReadAhead, ReadErrorsReachTheCaller) {
  const std::size_t size = 9 * kReadChunkSize + 100;
  for (const int failing_read : {0, 5, 9}) {
    Bytes bytes = Random(size);
    FaultyImage image(bytes, {.fail_read = failing_read});
    EXPECT_THROW(ReadImageRange(
                     image, 0, size, [](auto) {}, kAlwaysAhead),
                 ToolError)
        << "read " << failing_read;
  }
  Bytes shrunk = Random(size - 1);
  FaultyImage image(shrunk, {});
  EXPECT_THROW(ReadImageRange(
                   image, 0, size, [](auto) {}, kAlwaysAhead),
               ToolError);
}

// The hashing side fails while the reader waits on a full ring: the reader
// is stopped and joined, and the caller sees the hashing side's error.
TEST(ReadAhead, ConsumerErrorStopsTheReader) {
  Bytes bytes = Random(40 * kReadChunkSize);
  FaultyImage image(bytes, {});
  for (const std::size_t failing_chunk : {std::size_t{0}, std::size_t{7}, std::size_t{39}}) {
    std::size_t seen = 0;
    EXPECT_THROW(ReadImageRange(
                     image, 0, bytes.size(),
                     [&](auto) {
                       if (seen++ == failing_chunk) throw std::runtime_error("hashing failed");
                     },
                     kAlwaysAhead),
                 std::runtime_error)
        << "chunk " << failing_chunk;
  }
}

// No memory for the ring of read-ahead buffers: the range is read in this
// thread instead, as when no thread can be had, with the same bytes.
TEST(ReadAhead, NoMemoryForTheRingReadsInThisThread) {
  const Bytes bytes = Random(9 * kReadChunkSize + 100);
  Bytes copy = bytes;
  FaultyImage image(copy, {});
  Bytes seen;
  seen.reserve(bytes.size());
  {
    const testing::RefusedAllocations refused(kReadAheadChunks * kReadChunkSize);
    ReadImageRange(
        image, 0, bytes.size(),
        [&](std::span<const std::uint8_t> chunk) {
          seen.insert(seen.end(), chunk.begin(), chunk.end());
        },
        kAlwaysAhead);
  }
  EXPECT_EQ(seen, bytes);
}

// The consumer sees every byte once, in file order, from the range asked.
TEST(ReadAhead, ChunksArriveInOrder) {
  const Bytes bytes = Random(7 * kReadChunkSize + 1000);
  Bytes copy = bytes;
  FaultyImage image(copy, {});
  for (const std::uint64_t threshold : {kAlwaysAhead, kNeverAhead}) {
    Bytes seen;
    ReadImageRange(
        image, 36, bytes.size(),
        [&](std::span<const std::uint8_t> chunk) {
          EXPECT_LE(chunk.size(), kReadChunkSize);
          seen.insert(seen.end(), chunk.begin(), chunk.end());
        },
        threshold);
    EXPECT_EQ(seen, Bytes(bytes.begin() + 36, bytes.end())) << threshold;
  }
}

// An image in a file whose reads say which threads made them: reading
// ahead is reading in a thread other than the caller's.
class ThreadRecordingImage : public ImageFile {
 public:
  explicit ThreadRecordingImage(std::size_t size) : bytes_(Random(size)) {}
  std::uint64_t Size() override { return bytes_.size(); }
  std::size_t ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (std::this_thread::get_id() != caller_) read_elsewhere_ = true;
    }
    const std::size_t n = std::min<std::size_t>(out.size(), bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), n, out.begin());
    return n;
  }
  bool WriteAt(std::uint64_t, std::span<const std::uint8_t>) override { return false; }
  bool Truncate(std::uint64_t) override { return false; }
  bool Sync() override { return false; }
  std::string LastFailure() const override { return {}; }

  // Reads the whole image from the calling thread; true when it was read
  // ahead. `first_chunk` runs once, with the first chunk.
  bool ReadWhole(const std::function<void()>& first_chunk = [] {}) {
    caller_ = std::this_thread::get_id();
    read_elsewhere_ = false;
    bool first = true;
    ReadImageRange(
        *this, 0, bytes_.size(),
        [&](std::span<const std::uint8_t>) {
          if (first) first_chunk();
          first = false;
        },
        kAlwaysAhead);
    const std::lock_guard<std::mutex> lock(mutex_);
    return read_elsewhere_;
  }

 private:
  Bytes bytes_;
  std::mutex mutex_;
  std::thread::id caller_;
  bool read_elsewhere_ = false;
};

// A reading thread's place is given back when its range is read: the
// hundredth large read of a process is read ahead as the first was.
TEST(ReadAhead, EveryLargeReadOfAProcessIsReadAhead) {
  ThreadRecordingImage image(3 * kReadChunkSize);
  for (int read = 0; read < 100; ++read) ASSERT_TRUE(image.ReadWhole()) << "read " << read;
}

#ifdef __linux__
// Pinned to two processors, a process runs one reading thread: of two
// ranges read side by side, one is read ahead and the other in its own
// thread.
TEST(ReadAhead, TwoProcessorsGiveOneReadingThread) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "needs two processors";
  // The tests after this one run on every processor again, however it ends.
  const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> restore(
      &allowed, [](cpu_set_t* mask) { ::sched_setaffinity(0, sizeof *mask, mask); });
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu = 0, kept = 0; cpu < CPU_SETSIZE && kept < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++kept;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof two, &two), 0);
  ThreadRecordingImage first(3 * kReadChunkSize), second(3 * kReadChunkSize);
  std::latch both_reading(2);
  const auto meet = [&both_reading] { both_reading.arrive_and_wait(); };
  bool ahead[2] = {};
  std::thread other([&] { ahead[1] = second.ReadWhole(meet); });
  ahead[0] = first.ReadWhole(meet);
  other.join();
  EXPECT_EQ(ahead[0] + ahead[1], 1);
}
#endif

#ifdef __linux__
// How many reading threads may run is set by the processors the process
// may use: a build pinned to two of a large machine's cores (taskset, a
// container's cpuset) must not count the others.
TEST(UsableCores, CountsTheAffinityMaskNotTheMachine) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  // The tests after this one run on every processor again, however it ends.
  const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> restore(
      &allowed, [](cpu_set_t* mask) { ::sched_setaffinity(0, sizeof *mask, mask); });
  EXPECT_EQ(platform::UsableCores(), static_cast<unsigned>(CPU_COUNT(&allowed)));
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
  }
  for (std::size_t count = 1; count <= cpus.size(); ++count) {
    cpu_set_t narrowed;
    CPU_ZERO(&narrowed);
    for (std::size_t i = 0; i < count; ++i) CPU_SET(cpus[i], &narrowed);
    ASSERT_EQ(::sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
    EXPECT_EQ(platform::UsableCores(), count);
  }
}
#endif

}  // namespace
}  // namespace binsign
