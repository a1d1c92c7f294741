// The device-side check library against the verifier, through both entry
// points, and against a flash that tells on every read it should not get.
#include "binsign/check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <span>
#include <random>
#include <set>

#include "check/check_sha1.h"
#include "faulty_image.h"
#include "sha1/sha1_stream.h"
#include "verify/verify_image.h"
#include "verify_cases.h"

namespace binsign::testing {
namespace {

// A flash area behind a read function. Every read must lie inside the area
// and below `limit` (the image's signed length, once known), touch no byte
// twice and fit the caller's buffer; `fail_read` makes that read fail.
class MockFlash {
 public:
  MockFlash(const Bytes& area, std::size_t buffer_size)
      : area_(area), buffer_size_(buffer_size), read_count_(area.size(), 0) {}

  std::uint64_t limit = UINT64_MAX;
  int fail_read = -1;

  static int Read(void* context, std::uint32_t offset, void* buffer, std::size_t size) {
    return static_cast<MockFlash*>(context)->ReadAt(offset, buffer, size);
  }

  static void Progress(void* context, std::uint32_t hashed, std::uint32_t total) {
    auto& flash = *static_cast<MockFlash*>(context);
    EXPECT_GE(hashed, flash.last_progress_);
    EXPECT_LE(hashed, total);
    if (flash.progress_calls_ > 0) {
      EXPECT_EQ(total, flash.progress_total_) << "the total changed between calls";
    }
    flash.last_progress_ = hashed;
    flash.progress_total_ = total;
    ++flash.progress_calls_;
  }

  binsign_check_status Check(std::size_t buffer_size) {
    Bytes buffer(buffer_size);
    return binsign_check_read(&Read, this, static_cast<std::uint32_t>(area_.size()), buffer.data(),
                              buffer.size(), &Progress);
  }

  int reads() const { return reads_; }
  // One past the highest byte read.
  std::uint64_t highest() const { return highest_; }
  bool ReadEveryByteBelow(std::uint64_t end) const {
    return std::all_of(read_count_.begin(), read_count_.begin() + static_cast<std::ptrdiff_t>(end),
                       [](int count) { return count == 1; });
  }
  std::uint32_t last_progress() const { return last_progress_; }
  std::uint32_t progress_total() const { return progress_total_; }
  int progress_calls() const { return progress_calls_; }

 private:
  int ReadAt(std::uint32_t offset, void* buffer, std::size_t size) {
    const std::uint64_t end = std::uint64_t{offset} + size;
    EXPECT_LE(end, area_.size()) << "read outside the area";
    EXPECT_LE(end, limit) << "read beyond the image";
    EXPECT_LE(size, buffer_size_) << "read larger than the buffer";
    if (reads_++ == fail_read) return -1;
    for (std::uint64_t at = offset; at < std::min<std::uint64_t>(end, area_.size()); ++at) {
      EXPECT_EQ(read_count_[at]++, 0) << "byte " << at << " read twice";
    }
    std::memcpy(buffer, area_.data() + offset,
                static_cast<std::size_t>(std::min<std::uint64_t>(size, area_.size() - offset)));
    highest_ = std::max(highest_, end);
    return 0;
  }

  const Bytes& area_;
  std::size_t buffer_size_;
  std::vector<int> read_count_;
  int reads_ = 0;
  std::uint64_t highest_ = 0;
  std::uint32_t last_progress_ = 0;
  std::uint32_t progress_total_ = 0;
  int progress_calls_ = 0;
};

std::uint32_t LengthField(const Bytes& area) {
  if (area.size() < 36) return 0;
  return static_cast<std::uint32_t>(area[32] | area[33] << 8 | area[34] << 16) |
         static_cast<std::uint32_t>(area[35]) << 24;
}

Bytes WithLengthField(Bytes area, std::uint32_t length) {
  for (int i = 0; i < 4; ++i) area[32 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  return area;
}

// What binsign-verify --slot says of the area (its first L bytes),
// where L is the area's length field: the library must say the same.
bool VerifierAccepts(const Bytes& area) {
  Bytes slot = area;
  FaultyImage image(slot, {});
  return VerifySlot(image).state == ImageState::kOk;
}

binsign_check_status CheckMemory(const Bytes& area) {
  // A null pointer is an argument error, so an empty area gets a real one.
  static const std::uint8_t nothing = 0;
  return binsign_check_memory(area.empty() ? &nothing : area.data(),
                              static_cast<std::uint32_t>(area.size()));
}

const std::size_t kBufferSizes[] = {64, 65, 100, 127, 128, 1000, 4096 + 7, 65536};

// Every image of the verifier's table, in an area of its own size, in a
// larger one (the bytes after it erased flash, 0xFF), and in one a byte too
// small, through both entry points and every buffer size: accepted exactly
// when binsign-verify accepts the file, every byte below L read once.
TEST(CheckAgreesWithVerifier, EveryTableImageEveryAreaEveryBuffer) {
  for (const VerifyCase& c : VerifyCases()) {
    for (const int extra : {0, 100, -1}) {
      if (extra < 0 && c.image.empty()) continue;
      Bytes area(c.image.begin(), c.image.end() + std::min(extra, 0));
      area.resize(area.size() + static_cast<std::size_t>(std::max(extra, 0)), 0xFF);
      const std::string where = std::string(c.name) + ", area " + std::to_string(area.size());
      const bool accepted = VerifierAccepts(area);
      if (extra == 0) {
        EXPECT_EQ(accepted, c.exit_status == 0) << where;
      } else if (extra < 0) {
        EXPECT_FALSE(accepted) << where;
      }
      EXPECT_EQ(CheckMemory(area) == BINSIGN_CHECK_OK, accepted) << where << ", memory";
      for (const std::size_t buffer_size : kBufferSizes) {
        MockFlash flash(area, buffer_size);
        flash.limit = std::max<std::uint64_t>(36, LengthField(area));
        const binsign_check_status status = flash.Check(buffer_size);
        EXPECT_EQ(status, CheckMemory(area)) << where << ", buffer " << buffer_size;
        if (status != BINSIGN_CHECK_OK) continue;
        EXPECT_TRUE(flash.ReadEveryByteBelow(LengthField(area))) << where;
        EXPECT_EQ(flash.last_progress(), LengthField(area) - 32) << where;
        EXPECT_EQ(flash.progress_total(), LengthField(area) - 32) << where;
      }
    }
  }
}

// binsign-verify --slot, the real binary, on each table image followed by
// erased flash: it accepts exactly what the library accepts, and where the
// length field names the image's own length its line is the table's.
TEST(CheckAgreesWithVerifier, SlotDumpsThroughTheCommandLine) {
  for (const VerifyCase& c : VerifyCases()) {
    Bytes area = c.image;
    area.resize(area.size() + 300, 0xFF);
    ScratchDir dir;
    const std::string path = (dir / "slot.bin").string();
    WriteFileBytes(path, area);
    const RunResult run = RunVerifier({"--slot", path});
    EXPECT_EQ(run.exit_status, CheckMemory(area) == BINSIGN_CHECK_OK ? 0 : 1) << c.name << "\n"
                                                                              << run.out << run.err;
    if (c.image.size() >= 72 && LengthField(c.image) == c.image.size()) {
      EXPECT_EQ(run.out.rfind(path + ": " + c.verdict, 0), 0U) << c.name << "\n" << run.out;
    }
    const RunResult plain = RunVerifier({path});
    EXPECT_EQ(plain.exit_status, 1) << c.name << ": without --slot the padding counts";
  }
}

// The status each kind of damage gets, the same from both entry points.
TEST(CheckStatus, EachFailureHasItsOwn) {
  const Bytes& valid = ValidImage();
  Bytes wide = valid;
  wide.resize(valid.size() + 64, 0x00);
  const struct {
    const char* name;
    Bytes area;
    binsign_check_status status;
  } kCases[] = {
      {"signed", valid, BINSIGN_CHECK_OK},
      {"signed, zeros after it", wide, BINSIGN_CHECK_OK},
      {"empty area", {}, BINSIGN_CHECK_AREA_TOO_SMALL},
      {"35-byte area", Bytes(valid.begin(), valid.begin() + 35), BINSIGN_CHECK_AREA_TOO_SMALL},
      {"length 0", WithLengthField(valid, 0), BINSIGN_CHECK_LENGTH_OUT_OF_RANGE},
      {"length 71", WithLengthField(valid, 71), BINSIGN_CHECK_LENGTH_OUT_OF_RANGE},
      {"length area + 1", WithLengthField(valid, 137), BINSIGN_CHECK_LENGTH_OUT_OF_RANGE},
      {"length 0xFFFFFFFF", WithLengthField(valid, 0xFFFFFFFF), BINSIGN_CHECK_LENGTH_OUT_OF_RANGE},
      {"erased flash", Bytes(4096, 0xFF), BINSIGN_CHECK_LENGTH_OUT_OF_RANGE},
      {"marker byte changed", Changed(valid, 103, 0x44), BINSIGN_CHECK_UNSIGNED},
      {"first marker byte changed", Changed(valid, 100, 0x01), BINSIGN_CHECK_UNSIGNED},
      // The top byte of the length field damaged: refused at the bound.
      {"length 0x01000088", WithLengthField(valid, 0x01000088), BINSIGN_CHECK_LENGTH_OUT_OF_RANGE},
      {"payload byte flipped", Changed(valid, 40, valid[40] ^ 1), BINSIGN_CHECK_DIGEST_MISMATCH},
      {"last digest byte flipped", Changed(valid, 123, valid[123] ^ 1),
       BINSIGN_CHECK_DIGEST_MISMATCH},
      {"last fill byte set", Changed(valid, 135, 1), BINSIGN_CHECK_FILL_NOT_ZERO},
      {"image in a larger area, fill set", Changed(wide, 124, 0x80), BINSIGN_CHECK_FILL_NOT_ZERO},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CheckMemory(c.area), c.status) << c.name;
    MockFlash flash(c.area, 64);
    EXPECT_EQ(flash.Check(64), c.status) << c.name;
  }
}

// A length field out of range is refused before anything is hashed: at
// most the first 36 bytes are read, and progress is never reported.
TEST(CheckBounds, LengthOutOfRangeReadsOnlyTheLengthField) {
  const Bytes& valid = ValidImage();
  for (const std::uint32_t length : {0U, 71U, 137U, 0x01000088U, 0xFFFFFFFFU}) {
    const Bytes area = WithLengthField(valid, length);
    MockFlash flash(area, 256);
    EXPECT_EQ(flash.Check(256), BINSIGN_CHECK_LENGTH_OUT_OF_RANGE) << length;
    EXPECT_LE(flash.highest(), 36U) << length;
    EXPECT_EQ(flash.progress_calls(), 0) << length;
  }
}

// A failed read at the first, a middle and the last chunk ends the check
// with its own status.
TEST(CheckBounds, ReadFailureAtAnyChunk) {
  Bytes area = VerifyCases().back().image;  // the large signed image
  MockFlash counting(area, 1000);
  ASSERT_EQ(counting.Check(1000), BINSIGN_CHECK_OK);
  const int reads = counting.reads();
  ASSERT_GT(reads, 10);
  for (const int failing : {0, reads / 2, reads - 1}) {
    MockFlash flash(area, 1000);
    flash.fail_read = failing;
    EXPECT_EQ(flash.Check(1000), BINSIGN_CHECK_READ_FAILED) << "read " << failing;
  }
}

TEST(CheckArguments, BufferAndPointersAreChecked) {
  const Bytes& valid = ValidImage();
  MockFlash flash(valid, 64);
  std::uint8_t buffer[64];
  EXPECT_EQ(binsign_check_read(&MockFlash::Read, &flash, 136, buffer, 63, nullptr),
            BINSIGN_CHECK_BUFFER_TOO_SMALL);
  EXPECT_EQ(flash.reads(), 0);
  EXPECT_EQ(binsign_check_read(&MockFlash::Read, &flash, 136, nullptr, 64, nullptr),
            BINSIGN_CHECK_INVALID_ARGUMENT);
  EXPECT_EQ(binsign_check_read(nullptr, &flash, 136, buffer, 64, nullptr),
            BINSIGN_CHECK_INVALID_ARGUMENT);
  EXPECT_EQ(binsign_check_memory(nullptr, 136), BINSIGN_CHECK_INVALID_ARGUMENT);
  EXPECT_EQ(binsign_check_read(&MockFlash::Read, &flash, 136, buffer, 64, nullptr),
            BINSIGN_CHECK_OK);
}

TEST(CheckStatus, NamesAreDistinct) {
  std::set<std::string> names;
  for (int status = BINSIGN_CHECK_OK; status <= BINSIGN_CHECK_HASH_FAILED; ++status) {
    names.insert(binsign_check_status_name(static_cast<binsign_check_status>(status)));
  }
  EXPECT_EQ(names.size(), static_cast<std::size_t>(BINSIGN_CHECK_HASH_FAILED) + 1);
  EXPECT_STREQ(binsign_check_status_name(BINSIGN_CHECK_HASH_FAILED), "hash failed");
  EXPECT_STREQ(binsign_check_status_name(BINSIGN_CHECK_OK), "ok");
  EXPECT_STREQ(binsign_check_status_name(static_cast<binsign_check_status>(99)), "unknown status");
}

// A signed image of 17 MiB: its length field needs all four bytes. Read
// through a 4 KiB buffer it takes one read for the first 36 bytes, one for
// the marker, one a buffer for the bytes between, one for digest and fill.
TEST(CheckBounds, SeventeenMebibyteImageInFewReads) {
  const std::size_t length = 17U << 20;
  const Bytes image = ExpectedSignedImage(Pattern(length - 36));
  ASSERT_EQ(LengthField(image), length);
  EXPECT_EQ(CheckMemory(image), BINSIGN_CHECK_OK);
  MockFlash flash(image, 4096);
  EXPECT_EQ(flash.Check(4096), BINSIGN_CHECK_OK);
  EXPECT_EQ(flash.reads(), 3 + static_cast<int>((length - 72 + 4095) / 4096));
  EXPECT_EQ(flash.reads(), 4355);
}

// The check's SHA-1 over a message of more than 2^29 bytes, whose bit
// count needs the high word, fed from one reused buffer.
TEST(CheckSha1, MessageOverHalfAGibibyteCountsItsBitsInTwoWords) {
  const Bytes piece = Pattern(1 << 16);
  const std::size_t pieces = ((std::size_t{1} << 29) >> 16) + 1;
  binsign_check_sha1 sha1;
  binsign_check_sha1_init(&sha1);
  sha1::Sha1Stream host;
  for (std::size_t i = 0; i < pieces; ++i) {
    binsign_check_sha1_update(&sha1, piece.data(), static_cast<std::uint32_t>(piece.size()));
    host.Update(piece);
  }
  std::uint8_t digest[20];
  binsign_check_sha1_finish(&sha1, digest);
  const sha1::Digest expected = sha1::DigestBytes(host.Finish());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), digest));
}

// A SHA-1 engine behind the options' hook: it computes the real digest
// with the host's SHA-1, records what it is fed and from where, and fails
// the call numbered `fail_at` (0 is init, then the updates, then finish),
// or hands back an all-zero digest.
class MockEngine {
 public:
  int fail_at = -1;
  bool zeros = false;
  // A failing finish writes a wrong digest too.
  bool wrong_when_failing = false;
  // The flash whose reads are counted at finish, if any.
  const MockFlash* flash = nullptr;
  int reads_at_finish = -1;

  const binsign_check_sha1_ops* ops() const { return &ops_; }
  const Bytes& fed() const { return fed_; }
  const std::vector<std::pair<const std::uint8_t*, std::size_t>>& updates() const {
    return updates_;
  }
  int calls() const { return calls_; }
  bool called_after_failure() const { return called_after_failure_; }
  // The memory a DMA engine can reach: the area in memory mode, the
  // caller's buffer through a read function. Set by CheckWithEngine.
  std::span<const std::uint8_t> reachable;
  bool fed_from_elsewhere() const { return fed_from_elsewhere_; }

 private:
  // Counts the call; false when it is the one to fail.
  bool Call() {
    if (failed_) called_after_failure_ = true;
    if (calls_++ == fail_at) failed_ = true;
    return !failed_;
  }
  static MockEngine& Of(void* context) { return *static_cast<MockEngine*>(context); }
  static int Init(void* context) {
    MockEngine& engine = Of(context);
    engine.stream_.emplace(sha1::Backend::kPortable);
    return engine.Call() ? 0 : 1;
  }
  static int Update(void* context, const void* data, std::size_t size) {
    MockEngine& engine = Of(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    engine.updates_.emplace_back(bytes, size);
    if (bytes < engine.reachable.data() ||
        bytes + size > engine.reachable.data() + engine.reachable.size()) {
      engine.fed_from_elsewhere_ = true;
    }
    engine.fed_.insert(engine.fed_.end(), bytes, bytes + size);
    engine.stream_->Update({bytes, size});
    return engine.Call() ? 0 : -5;
  }
  static int Finish(void* context, std::uint8_t digest[20]) {
    MockEngine& engine = Of(context);
    const sha1::Digest real = sha1::DigestBytes(engine.stream_->Finish());
    std::copy(real.begin(), real.end(), digest);
    if (engine.zeros) std::fill_n(digest, 20, 0);
    if (engine.flash != nullptr) engine.reads_at_finish = engine.flash->reads();
    const bool succeeds = engine.Call();
    if (!succeeds && engine.wrong_when_failing) digest[0] ^= 0x80;
    return succeeds ? 0 : 2;
  }

  binsign_check_sha1_ops ops_{&Init, &Update, &Finish, this};
  std::optional<sha1::Sha1Stream> stream_;
  Bytes fed_;
  std::vector<std::pair<const std::uint8_t*, std::size_t>> updates_;
  int calls_ = 0;
  bool failed_ = false;
  bool called_after_failure_ = false;
  bool fed_from_elsewhere_ = false;
};

struct ProgressLog {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
  static void Record(void* context, std::uint32_t hashed, std::uint32_t total) {
    static_cast<ProgressLog*>(context)->calls.emplace_back(hashed, total);
  }
};

// Both entry points with an engine: in memory (`buffer_size` 0) or
// through the mock flash with that buffer.
binsign_check_status CheckWithEngine(const Bytes& area, MockEngine& engine, std::size_t buffer_size,
                                     ProgressLog* progress = nullptr,
                                     std::uint32_t* signed_length = nullptr) {
  const binsign_check_options options{engine.ops(), progress ? &ProgressLog::Record : nullptr,
                                      progress, signed_length};
  const auto size = static_cast<std::uint32_t>(area.size());
  engine.reachable = area;
  if (buffer_size == 0) return binsign_check_memory_with(area.data(), size, &options);
  MockFlash flash(area, buffer_size);
  Bytes buffer(buffer_size);
  engine.reachable = buffer;
  return binsign_check_read_with(&MockFlash::Read, &flash, size, buffer.data(), buffer.size(),
                                 &options);
}

// The engine gets bytes 0..L-33, each once, in order; in memory as one
// update of the area itself, through a read function a buffer at a time.
TEST(CheckEngine, IsFedTheSignedBytesOnceInOrder) {
  Bytes area = VerifyCases().back().image;  // the large signed image
  const std::uint32_t length = LengthField(area);
  area.resize(area.size() + 500, 0xFF);
  for (const std::size_t buffer_size : {std::size_t{0}, std::size_t{64}, std::size_t{4096}}) {
    MockEngine engine;
    std::uint32_t signed_length = 0;
    EXPECT_EQ(CheckWithEngine(area, engine, buffer_size, nullptr, &signed_length), BINSIGN_CHECK_OK)
        << buffer_size;
    EXPECT_EQ(signed_length, length);
    EXPECT_TRUE(engine.fed() == Bytes(area.begin(), area.begin() + length - 32)) << buffer_size;
    if (buffer_size == 0) {
      ASSERT_EQ(engine.updates().size(), 1U);
      EXPECT_EQ(engine.updates()[0].first, area.data()) << "a copy, not the area itself";
    }
  }
}

// An engine that hashes whole 64-byte blocks only and pads the last one in
// software, by DMA from memory it can reach: every update but the last is a
// multiple of 64 bytes and lies in the area (memory mode, with and without
// progress) or in the caller's buffer (a buffer a multiple of 64), the
// marker included. Content lengths 0..200 put the marker at every place in
// a 64- and a 128-byte buffer (at its start, inside, across a piece's end);
// the large image takes several progress pieces.
TEST(CheckEngine, BlockOnlyEngineGetsWholeBlocksFromReachableMemory) {
  std::vector<Bytes> images;
  for (std::size_t content = 0; content <= 200; ++content) {
    images.push_back(ExpectedSignedImage(Pattern(content)));
  }
  images.push_back(VerifyCases().back().image);
  for (const Bytes& image : images) {
    for (const std::size_t buffer_size : {0, 64, 128, 4096}) {
      for (const bool with_progress : {false, true}) {
        const std::string where =
            "length " + std::to_string(image.size()) + ", buffer " + std::to_string(buffer_size);
        MockEngine engine;
        ProgressLog log;
        ASSERT_EQ(CheckWithEngine(image, engine, buffer_size, with_progress ? &log : nullptr),
                  BINSIGN_CHECK_OK)
            << where;
        const auto& updates = engine.updates();
        for (std::size_t i = 0; i + 1 < updates.size(); ++i) {
          EXPECT_EQ(updates[i].second % 64, 0U) << where << ", update " << i;
        }
        EXPECT_FALSE(engine.fed_from_elsewhere()) << where;
      }
    }
  }
}

// A failing engine call at init, the first, a middle or the last update,
// or finish (with the right digest written) ends the check as hash failed,
// and nothing calls the engine after it.
TEST(CheckEngine, AnyFailedCallIsHashFailed) {
  const Bytes& area = VerifyCases().back().image;
  for (const std::size_t buffer_size : {std::size_t{0}, std::size_t{1000}}) {
    MockEngine counting;
    ProgressLog log;
    ASSERT_EQ(CheckWithEngine(area, counting, buffer_size, &log), BINSIGN_CHECK_OK);
    const int calls = counting.calls();
    ASSERT_GE(calls, 4) << buffer_size;
    for (const int failing : {0, 1, calls / 2, calls - 2, calls - 1}) {
      MockEngine engine;
      engine.fail_at = failing;
      std::uint32_t signed_length = 0;
      EXPECT_EQ(CheckWithEngine(area, engine, buffer_size, &log, &signed_length),
                BINSIGN_CHECK_HASH_FAILED)
          << "buffer " << buffer_size << ", call " << failing;
      EXPECT_FALSE(engine.called_after_failure())
          << "buffer " << buffer_size << ", call " << failing;
      EXPECT_EQ(signed_length, 0U);
    }
  }
}

// A finish that fails and leaves a wrong digest behind is hash failed, not
// a digest mismatch, and no read follows it: the digest is never compared.
TEST(CheckEngine, AFailedFinishWithAWrongDigestIsHashFailedWithNoReadAfter) {
  const Bytes& area = VerifyCases().back().image;
  for (const std::size_t buffer_size : {std::size_t{0}, std::size_t{64}, std::size_t{1000}}) {
    MockEngine counting;
    ASSERT_EQ(CheckWithEngine(area, counting, buffer_size), BINSIGN_CHECK_OK);
    MockEngine engine;
    engine.fail_at = counting.calls() - 1;  // finish
    engine.wrong_when_failing = true;
    const binsign_check_options options{engine.ops(), nullptr, nullptr, nullptr};
    const auto size = static_cast<std::uint32_t>(area.size());
    if (buffer_size == 0) {
      EXPECT_EQ(binsign_check_memory_with(area.data(), size, &options), BINSIGN_CHECK_HASH_FAILED);
      continue;
    }
    MockFlash flash(area, buffer_size);
    engine.flash = &flash;
    Bytes buffer(buffer_size);
    EXPECT_EQ(binsign_check_read_with(&MockFlash::Read, &flash, size, buffer.data(), buffer.size(),
                                      &options),
              BINSIGN_CHECK_HASH_FAILED)
        << buffer_size;
    EXPECT_EQ(flash.reads(), engine.reads_at_finish) << "a read after the failed finish";
  }
}

// The signed length is written only for OK: every failing image of the
// table, in both modes, with or without an engine, leaves the caller's
// sentinel as it was.
TEST(CheckEngine, SignedLengthUntouchedOnEveryFailure) {
  constexpr std::uint32_t kSentinel = 0xDEADBEEF;
  for (const VerifyCase& c : VerifyCases()) {
    for (const std::size_t buffer_size : {std::size_t{0}, std::size_t{64}}) {
      for (const bool with_engine : {false, true}) {
        if (c.image.empty() && buffer_size == 0) continue;
        MockEngine engine;
        std::uint32_t signed_length = kSentinel;
        const binsign_check_options options{with_engine ? engine.ops() : nullptr, nullptr, nullptr,
                                            &signed_length};
        const auto size = static_cast<std::uint32_t>(c.image.size());
        binsign_check_status status;
        if (buffer_size == 0) {
          status = binsign_check_memory_with(c.image.data(), size, &options);
        } else {
          MockFlash flash(c.image, buffer_size);
          Bytes buffer(buffer_size);
          status = binsign_check_read_with(&MockFlash::Read, &flash, size, buffer.data(),
                                           buffer.size(), &options);
        }
        if (status == BINSIGN_CHECK_OK) {
          EXPECT_EQ(signed_length, LengthField(c.image)) << c.name;
        } else {
          EXPECT_EQ(signed_length, kSentinel) << c.name << ", buffer " << buffer_size;
        }
      }
    }
  }
}

// An engine without any one of its three functions is an invalid argument,
// before anything is read or called.
TEST(CheckEngine, AnEngineMissingAFunctionIsRefused) {
  MockEngine engine;
  const binsign_check_sha1_ops& full = *engine.ops();
  const binsign_check_sha1_ops kMissing[] = {
      {nullptr, full.update, full.finish, full.context},
      {full.init, nullptr, full.finish, full.context},
      {full.init, full.update, nullptr, full.context},
  };
  for (const binsign_check_sha1_ops& ops : kMissing) {
    const binsign_check_options options{&ops, nullptr, nullptr, nullptr};
    EXPECT_EQ(binsign_check_memory_with(ValidImage().data(), 136, &options),
              BINSIGN_CHECK_INVALID_ARGUMENT);
    MockFlash flash(ValidImage(), 64);
    Bytes buffer(64);
    EXPECT_EQ(binsign_check_read_with(&MockFlash::Read, &flash, 136, buffer.data(), buffer.size(),
                                      &options),
              BINSIGN_CHECK_INVALID_ARGUMENT);
    EXPECT_EQ(flash.reads(), 0);
  }
  EXPECT_EQ(engine.calls(), 0);
}

// An engine whose functions only return 0 writes no digest: whatever the
// stored digest, zeros included, the check never says OK. (The digest is
// filled with the stored one's complement before finish.)
TEST(CheckEngine, AFinishThatWritesNothingIsNeverOk) {
  struct Silent {
    static int Init(void*) { return 0; }
    static int Update(void*, const void*, std::size_t) { return 0; }
    static int Finish(void*, std::uint8_t*) { return 0; }
  };
  const binsign_check_sha1_ops silent{&Silent::Init, &Silent::Update, &Silent::Finish, nullptr};
  const binsign_check_options options{&silent, nullptr, nullptr, nullptr};
  Bytes zero_digest = ValidImage();
  std::fill(zero_digest.end() - 32, zero_digest.end() - 12, 0);
  for (const Bytes* area : {&ValidImage(), static_cast<const Bytes*>(&zero_digest)}) {
    const auto size = static_cast<std::uint32_t>(area->size());
    EXPECT_EQ(binsign_check_memory_with(area->data(), size, &options),
              BINSIGN_CHECK_DIGEST_MISMATCH);
    MockFlash flash(*area, 64);
    Bytes buffer(64);
    EXPECT_EQ(binsign_check_read_with(&MockFlash::Read, &flash, size, buffer.data(), buffer.size(),
                                      &options),
              BINSIGN_CHECK_DIGEST_MISMATCH);
  }
}

// An engine that leaves an all-zero digest: a mismatch, never ok.
TEST(CheckEngine, ZeroDigestIsAMismatch) {
  for (const std::size_t buffer_size : {std::size_t{0}, std::size_t{64}}) {
    MockEngine engine;
    engine.zeros = true;
    EXPECT_EQ(CheckWithEngine(ValidImage(), engine, buffer_size), BINSIGN_CHECK_DIGEST_MISMATCH);
  }
}

// Refused before hashing: no engine call at all.
TEST(CheckEngine, ImagesRefusedBeforeHashingMakeNoCall) {
  const Bytes& valid = ValidImage();
  const Bytes kRefused[] = {Bytes(valid.begin(), valid.begin() + 35), WithLengthField(valid, 71),
                            WithLengthField(valid, 0x01000088), Changed(valid, 100, 0x01)};
  for (const Bytes& area : kRefused) {
    for (const std::size_t buffer_size : {std::size_t{0}, std::size_t{64}}) {
      MockEngine engine;
      EXPECT_NE(CheckWithEngine(area, engine, buffer_size), BINSIGN_CHECK_OK);
      EXPECT_EQ(engine.calls(), 0) << area.size();
    }
  }
}

// Progress in both modes, with or without an engine: at least every 16 KiB
// hashed, one total throughout, ending with hashed == total.
TEST(CheckProgress, EverySixteenKibibytesWithOneTotal) {
  const Bytes& area = VerifyCases().back().image;
  const std::uint32_t total = LengthField(area) - 32;
  for (const bool with_engine : {false, true}) {
    for (const std::size_t buffer_size : {std::size_t{0}, std::size_t{64}, std::size_t{65536}}) {
      const std::string where = std::string(with_engine ? "engine" : "built-in") + ", buffer " +
                                std::to_string(buffer_size);
      MockEngine engine;
      ProgressLog log;
      const binsign_check_options options{with_engine ? engine.ops() : nullptr,
                                          &ProgressLog::Record, &log, nullptr};
      binsign_check_status status;
      if (buffer_size == 0) {
        status = binsign_check_memory_with(area.data(), static_cast<std::uint32_t>(area.size()),
                                           &options);
      } else {
        MockFlash flash(area, buffer_size);
        Bytes buffer(buffer_size);
        status = binsign_check_read_with(&MockFlash::Read, &flash,
                                         static_cast<std::uint32_t>(area.size()), buffer.data(),
                                         buffer.size(), &options);
      }
      EXPECT_EQ(status, BINSIGN_CHECK_OK) << where;
      ASSERT_FALSE(log.calls.empty()) << where;
      std::uint32_t previous = 0;
      for (const auto& [hashed, call_total] : log.calls) {
        EXPECT_EQ(call_total, total) << where;
        EXPECT_LE(hashed - previous, 16384U) << where;
        previous = hashed;
      }
      EXPECT_EQ(log.calls.back().first, total) << where;
    }
  }
}

TEST(CheckEngine, OptionsWithoutAnythingBehaveAsThePlainCalls) {
  const binsign_check_options nothing{nullptr, nullptr, nullptr, nullptr};
  for (const VerifyCase& c : VerifyCases()) {
    if (c.image.empty()) continue;
    EXPECT_EQ(binsign_check_memory_with(c.image.data(), static_cast<std::uint32_t>(c.image.size()),
                                        &nothing),
              CheckMemory(c.image))
        << c.name;
    EXPECT_EQ(binsign_check_memory_with(c.image.data(), static_cast<std::uint32_t>(c.image.size()),
                                        nullptr),
              CheckMemory(c.image))
        << c.name;
  }
  const binsign_check_sha1_ops incomplete{nullptr, nullptr, nullptr, nullptr};
  const binsign_check_options broken{&incomplete, nullptr, nullptr, nullptr};
  EXPECT_EQ(binsign_check_memory_with(ValidImage().data(), 136, &broken),
            BINSIGN_CHECK_INVALID_ARGUMENT);
}

// The library's own small SHA-1 against the host's (which the NIST vectors
// check): every length over the padding boundaries and several blocks, fed
// in random pieces, from buffers at every alignment.
TEST(CheckSha1, EqualsTheHostDigestForEveryLengthAndSplit) {
  std::mt19937 random(7);
  Bytes data(1100 + 3);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  for (std::size_t length = 0; length <= 1100; ++length) {
    const std::size_t misalignment = length % 4;
    const std::span<const std::uint8_t> message(data.data() + misalignment, length);
    binsign_check_sha1 sha1;
    binsign_check_sha1_init(&sha1);
    for (std::size_t at = 0; at < length;) {
      const std::size_t piece = std::min<std::size_t>(length - at, random() % 150);
      binsign_check_sha1_update(&sha1, message.data() + at, static_cast<std::uint32_t>(piece));
      at += piece;
    }
    std::uint8_t digest[20];
    binsign_check_sha1_finish(&sha1, digest);
    const sha1::Digest expected =
        sha1::DigestBytes(sha1::Sha1Of(message, sha1::Backend::kPortable));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), digest)) << length;
  }
}

}  // namespace
}  // namespace binsign::testing
