// SHA-1 against independent expectations, run on every backend the machine
// can execute: NIST CAVP vectors, the FIPS 180 examples, the padding
// boundaries, streaming in arbitrary pieces, and the two backends against
// each other.
#include "sha1/sha1.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "sha1/sha1_file.h"
#include "sha1/sha1_stream.h"
#include "sha1/x86_features.h"

namespace binsign::sha1 {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string ToHex(const DigestState& state) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : DigestBytes(state)) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

Bytes Pattern(std::size_t length) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return out;
}

Bytes AsBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

struct Vector {
  Bytes message;
  std::string digest;
};

// Reads the Len/Msg/MD records of a CAVP response file.
std::vector<Vector> ReadResponseFile(const std::string& name) {
  std::ifstream in(std::string(BINSIGN_TEST_DATA) + "/" + name);
  std::vector<Vector> vectors;
  std::string line;
  std::size_t bits = 0;
  Bytes message;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Len = ", 0) == 0) bits = std::stoul(line.substr(6));
    if (line.rfind("Msg = ", 0) == 0) {
      message = FromHex(line.substr(6));
      message.resize(bits / 8);
    }
    if (line.rfind("MD = ", 0) == 0) vectors.push_back({message, line.substr(5)});
  }
  return vectors;
}

}  // namespace

void PrintTo(Backend backend, std::ostream* os) { *os << BackendName(backend); }

namespace {

class Sha1BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    if (!BackendAvailable(GetParam())) {
      GTEST_SKIP() << "backend not in this build or not on this CPU";
    }
  }
  std::string Hex(const Bytes& message) const { return ToHex(Sha1Of(message, GetParam())); }
};

TEST_P(Sha1BackendTest, MatchesNistShortAndLongMessages) {
  for (const char* file : {"SHA1ShortMsg.rsp", "SHA1LongMsg.rsp"}) {
    const auto vectors = ReadResponseFile(file);
    ASSERT_GT(vectors.size(), 60U) << file;
    for (const Vector& v : vectors) {
      EXPECT_EQ(Hex(v.message), v.digest) << file << " length " << v.message.size();
    }
  }
}

// The Monte Carlo chain hashes 100,000 messages, each depending on the last:
// any error anywhere propagates to every later checkpoint.
TEST_P(Sha1BackendTest, MatchesNistMonteCarloChain) {
  std::ifstream in(std::string(BINSIGN_TEST_DATA) + "/SHA1Monte.rsp");
  std::string line;
  Bytes seed;
  std::vector<std::string> checkpoints;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("Seed = ", 0) == 0) seed = FromHex(line.substr(7));
    if (line.rfind("MD = ", 0) == 0) checkpoints.push_back(line.substr(5));
  }
  ASSERT_EQ(checkpoints.size(), 100U);
  for (const std::string& expected : checkpoints) {
    Bytes md[3] = {seed, seed, seed};
    for (int i = 3; i < 1003; ++i) {
      Bytes joined = md[0];
      joined.insert(joined.end(), md[1].begin(), md[1].end());
      joined.insert(joined.end(), md[2].begin(), md[2].end());
      const Digest next = DigestBytes(Sha1Of(joined, GetParam()));
      md[0] = md[1];
      md[1] = md[2];
      md[2].assign(next.begin(), next.end());
    }
    ASSERT_EQ(FromHex(expected), md[2]);
    seed = md[2];
  }
}

TEST_P(Sha1BackendTest, MatchesFips180Examples) {
  EXPECT_EQ(Hex(AsBytes("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Hex(AsBytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
  EXPECT_EQ(Hex(Bytes(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

// Lengths around the padding rule: up to 55 bytes the length fits in the
// final block, from 56 to 63 it needs a second one, and multiples of 64 end
// with a block that begins with 0x80. Expected digests from Python's hashlib.
TEST_P(Sha1BackendTest, PaddingBoundaries) {
  const struct {
    std::size_t length;
    const char* digest;
  } kCases[] = {
      {0, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {1, "5d1be7e9dda1ee8896be5b7e34a85ee16452a7b4"},
      {55, "749bbefb28edc4638b28b2b9a9e03ab9a4032b90"},  // last length with one final block
      {56, "a5b6e9c29d201c774753ff8e7fb64931656f5e63"},  // first length needing two
      {63, "d1a454409359fc372b4d22b3cea6488d6ba1be00"},
      {64, "39a0d8b645ad85f1f976731ed112ac9455e28b78"},  // final block is only padding
      {65, "d0c96e18890114a14716e9686528d2e3fdba8d9e"},
      {119, "562ecf8a430f8e1056e3619bae33628e9a1d0a4e"},
      {120, "353f6d2bf0e91aa91b74a2e0b3f297510f7d825f"},
      {127, "bebc42d2d3d1e5fb8ad8895c2dcef2d68a6c279a"},
      {128, "0060f2a7e34b6e4d459f560197ef93243732a400"},
      {1000, "414475341017ec91703435a6f290324818f983e9"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Hex(Pattern(c.length)), c.digest) << c.length;
}

// One digest over the digests of every length 0..4096 covers every
// position of the final partial block many times over.
TEST_P(Sha1BackendTest, DigestOfDigestsOfEveryLengthUpTo4096) {
  const Bytes message = Pattern(4096);
  Sha1Stream outer(GetParam());
  for (std::size_t length = 0; length <= 4096; ++length) {
    outer.Update(DigestBytes(Sha1Of({message.data(), length}, GetParam())));
  }
  EXPECT_EQ(ToHex(outer.Finish()), "ae5f7683a3da580e992027e82da10dd856061b63");
}

// Feeding the same bytes in random pieces must give the one-shot digest:
// catches errors in carrying a partial block between updates.
TEST_P(Sha1BackendTest, RandomSplitsEqualOneShot) {
  std::mt19937 random(1234);
  const Bytes message = Pattern(5000);
  for (int round = 0; round < 200; ++round) {
    const std::size_t length = random() % message.size();
    Sha1Stream stream(GetParam());
    std::size_t offset = 0;
    while (offset < length) {
      const std::size_t piece = std::min<std::size_t>(random() % 150, length - offset);
      stream.Update({message.data() + offset, piece});
      offset += piece;
    }
    EXPECT_EQ(stream.Finish(), Sha1Of({message.data(), length}, GetParam())) << length;
  }
}

TEST_P(Sha1BackendTest, FileDigestEqualsContentDigest) {
  // One file per backend and process: CTest runs the backends in parallel.
  const std::string path = ::testing::TempDir() + "sha1_file_test_" +
                           std::string(BackendName(GetParam())) + "_" + std::to_string(::getpid()) +
                           ".bin";
  const Bytes content = Pattern(300000);  // more than one read chunk
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()),
             static_cast<std::streamsize>(content.size()));
  EXPECT_EQ(Sha1File(path, GetParam()), Sha1Of(content, GetParam()));
  std::remove(path.c_str());
}

// Every backend, so that one run covers all that the machine has.
INSTANTIATE_TEST_SUITE_P(AllBackends, Sha1BackendTest, ::testing::ValuesIn(kAllBackends),
                         [](const auto& info) {
                           std::string name(BackendName(info.param));
                           std::erase(name, '-');
                           return name;
                         });

// Each backend against the portable one, block by block, on random data read
// from every misalignment, and as one multi-block call.
TEST_P(Sha1BackendTest, AgreesWithPortableBlockByBlockAtEveryMisalignment) {
  std::mt19937 random(99);
  Bytes data(64 * 40 + 64);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  const BlocksFunction blocks = BlocksFor(GetParam());
  for (std::size_t misalignment = 0; misalignment < 64; ++misalignment) {
    DigestState portable;
    DigestState tested;
    Sha1Init(portable);
    Sha1Init(tested);
    for (std::size_t block = 0; block < 40; ++block) {
      const std::uint8_t* at = data.data() + misalignment + 64 * block;
      Sha1BlocksPortable(portable, at, 1);
      blocks(tested, at, 1);
      ASSERT_EQ(portable, tested) << "misalignment " << misalignment << " block " << block;
    }
    DigestState many;
    Sha1Init(many);
    blocks(many, data.data() + misalignment, 40);
    EXPECT_EQ(many, portable) << "misalignment " << misalignment;
    // Every small count in one call: a backend that works on two blocks at
    // a time has a last one without a partner for the odd counts.
    for (std::size_t count = 0; count <= 9; ++count) {
      DigestState expected;
      DigestState few;
      Sha1Init(expected);
      Sha1Init(few);
      Sha1BlocksPortable(expected, data.data() + misalignment, count);
      blocks(few, data.data() + misalignment, count);
      EXPECT_EQ(few, expected) << "misalignment " << misalignment << ", " << count << " blocks";
    }
  }
}

// The CPU features the kernel reports for this build's architecture ("flags"
// on x86, "Features" on Arm), read independently of the dispatcher's own
// detection. Empty where /proc/cpuinfo describes another architecture, as
// under a user-mode emulator.
std::set<std::string> KernelCpuFeatures() {
#if defined(__x86_64__) || defined(__i386__)
  const std::string key = "flags";
#else
  const std::string key = "Features";
#endif
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::set<std::string> features;
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind(key, 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    for (std::string word; words >> word;) features.insert(word);
    break;
  }
  return features;
}

// A dispatcher that settles for a slower backend passes every digest test:
// the choice itself is checked against what the CPU has.
TEST(Sha1Dispatch, ChoosesTheFastestBackendTheCpuHas) {
  const std::set<std::string> cpu = KernelCpuFeatures();
  if (cpu.empty()) GTEST_SKIP() << "no /proc/cpuinfo for this architecture here";
  Backend expected = Backend::kPortable;
  if (cpu.count("sha_ni") && cpu.count("ssse3") && cpu.count("sse4_1") &&
      BlocksFor(Backend::kShaNi) != nullptr) {
    expected = Backend::kShaNi;
  } else if (cpu.count("sha1") && BlocksFor(Backend::kArmV8) != nullptr) {
    expected = Backend::kArmV8;
  } else if (cpu.count("avx2") && cpu.count("bmi1") && cpu.count("bmi2") &&
             BlocksFor(Backend::kAvx2) != nullptr) {
    expected = Backend::kAvx2;
  } else if (cpu.count("ssse3") && BlocksFor(Backend::kSsse3) != nullptr) {
    expected = Backend::kSsse3;
  }
  EXPECT_EQ(BackendName(ActiveBackend()), BackendName(expected));
}

// AVX2 runs only where the CPU has AVX2, BMI1, BMI2 and AVX, and the
// operating system saves the AVX state: OSXSAVE set and XCR0 bits 1 and 2.
// A machine here cannot show an operating system without it, so the rows
// do.
TEST(Sha1Dispatch, Avx2OnlyWhereTheOperatingSystemSavesTheAvxState) {
  constexpr std::uint32_t kSsse3 = 1U << 9, kSse41 = 1U << 19, kOsxsave = 1U << 27, kAvx = 1U << 28;
  constexpr std::uint32_t kBmi1 = 1U << 3, kAvx2 = 1U << 5, kBmi2 = 1U << 8, kSha = 1U << 29;
  constexpr std::uint32_t kLeaf1 = kSsse3 | kSse41 | kOsxsave | kAvx;
  constexpr std::uint32_t kLeaf7 = kBmi1 | kAvx2 | kBmi2 | kSha;
  struct Row {
    const char* name;
    X86CpuWords words;
    bool avx2;
  };
  const Row rows[] = {
      {"everything", {kLeaf1, true, kLeaf7, 0x7}, true},
      {"XCR0 without the AVX state", {kLeaf1, true, kLeaf7, 0x3}, false},
      {"XCR0 without the SSE state", {kLeaf1, true, kLeaf7, 0x5}, false},
      {"no OSXSAVE", {kLeaf1 & ~kOsxsave, true, kLeaf7, 0x7}, false},
      {"no AVX", {kLeaf1 & ~kAvx, true, kLeaf7, 0x7}, false},
      {"no BMI2", {kLeaf1, true, kLeaf7 & ~kBmi2, 0x7}, false},
      {"no BMI1", {kLeaf1, true, kLeaf7 & ~kBmi1, 0x7}, false},
      {"no leaf 7", {kLeaf1, false, kLeaf7, 0x7}, false},
  };
  for (const Row& row : rows) {
    const X86Features features = X86FeaturesFrom(row.words);
    EXPECT_EQ(features.avx2_bmi2, row.avx2) << row.name;
    EXPECT_TRUE(features.ssse3 && features.sse41) << row.name;
    EXPECT_EQ(features.sha, row.words.has_leaf7) << row.name;
  }
}

TEST(Sha1File, MissingFileRaisesNotFound) {
  try {
    Sha1File(::testing::TempDir() + "no/such/file.bin");
    FAIL() << "no error raised";
  } catch (const std::system_error& error) {
    EXPECT_EQ(error.code().value(), ENOENT);
  }
}

TEST(Sha1Rol32, RotatesLeft) {
  EXPECT_EQ(Rol32(0x80000001U, 1), 0x00000003U);
  EXPECT_EQ(Rol32(0x12345678U, 0), 0x12345678U);
  EXPECT_EQ(Rol32(0x12345678U, 30), 0x048D159EU);
}

}  // namespace
}  // namespace binsign::sha1
