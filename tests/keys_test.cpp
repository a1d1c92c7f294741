// The keyed block's parser against malformed blocks, field by field, and
// the Ed25519 keys and signatures against RFC 8032's vectors and pyca's
// 1,024 (python3-cryptography-vectors).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "ed25519_vectors.h"
#include "keys/ed25519.h"
#include "keys/keyed_check.h"
#include "keys/keyed_layout.h"
#include "keys/seal.h"
#include "keys/sha256.h"
#include "verify/memory_image.h"

namespace binsign::keys {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) {
  Bytes bytes(hex.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  }
  return bytes;
}

void Put32(Bytes& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// An image' of 100 bytes with a well-formed block of two records.
Bytes KeyedContent() {
  Bytes content(100, 0x5A);
  ManifestFields fields;
  fields.image_length = 100;
  const Manifest manifest = EncodeManifest(fields);
  std::vector<SignatureRecord> records(2);
  records[0].signature.assign(64, 1);
  records[1].algorithm = 2;
  records[1].signature.assign(8, 2);
  const Bytes block = EncodeBlock(manifest, records);
  content.insert(content.end(), block.begin(), block.end());
  return content;
}

TEST(KeyedBlock, EncodedBlocksReadBack) {
  const Bytes content = KeyedContent();
  MemoryImage image{Bytes(content)};
  const KeyedBlock block = ReadBlock(image, content.size());
  EXPECT_EQ(block.image_length, 100u);
  ASSERT_EQ(block.records.size(), 2u);
  EXPECT_EQ(block.records[1].algorithm, 2);
  EXPECT_EQ(block.records[1].signature, Bytes(8, 2));
  EXPECT_EQ(block.EncodedSize(), content.size() - 100);
  EXPECT_EQ(CheckManifest(block.manifest, 100), "");
}

// A record of an unknown algorithm may carry no signature bytes at all.
TEST(KeyedBlock, ARecordWithAnEmptySignatureReadsBack) {
  Bytes content(40, 1);
  std::vector<SignatureRecord> records(1);
  records[0].algorithm = 7;
  const Bytes block = EncodeBlock(EncodeManifest({}), records);
  content.insert(content.end(), block.begin(), block.end());
  MemoryImage image{Bytes(content)};
  const KeyedBlock read = ReadBlock(image, content.size());
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_TRUE(read.records[0].signature.empty());
  EXPECT_EQ(read.records[0].algorithm, 7);
}

// Each field out of bounds is refused with its name, and nothing is read
// outside the content: the parser sees only a copy of it.
struct MalformedCase {
  const char* name;
  std::size_t at;  // from the content's end for the footer, or the manifest's start
  std::uint32_t value;
  bool footer;
  const char* reason;
};

class MalformedBlock : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedBlock, IsRefusedNamingTheField) {
  const MalformedCase& c = GetParam();
  Bytes content = KeyedContent();
  Put32(content, c.footer ? content.size() - c.at : c.at, c.value);
  MemoryImage image{Bytes(content)};
  try {
    ReadBlock(image, content.size());
    FAIL() << "accepted";
  } catch (const KeyedBlockError& error) {
    EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fields, MalformedBlock,
    ::testing::Values(
        MalformedCase{"ManifestLength127", 12, 127, true, "manifest length 127 is not 128"},
        MalformedCase{"CountZero", 4, 0, true, "record count 0 is not 1 to 8"},
        MalformedCase{"CountNine", 4, 9, true, "record count 9 is not 1 to 8"},
        MalformedCase{"CountNearTwoTo32", 4, 0xFFFFFFFF, true, "record count 4294967295"},
        MalformedCase{"RecordsBeyondTheFile", 8, 10'000, true, "reaches past the image"},
        MalformedCase{"RecordsNearTwoTo32", 8, 0xFFFFFFF0, true, "reaches past the image"},
        MalformedCase{"RecordsLeaveNoImage", 8, 260, true, "reaches past the image"},
        MalformedCase{"RecordsShorterThanAHeader", 8, 20, true,
                      "record 1 does not fit the records"},
        MalformedCase{"SlackAfterTheRecords", 4, 1, true,
                      "the records end 44 bytes before the footer's record length"},
        MalformedCase{"FewerRecordsThanCounted", 4, 3, true, "record 3 does not fit"},
        MalformedCase{"SignatureLengthNotAMultipleOf4", 100 + 128, 0x00410001, false,
                      "signature length 65 is not a multiple of 4"},
        MalformedCase{"SignatureLengthPastTheRecords", 100 + 128, 0xFFFC0001, false,
                      "record 1 does not fit the records"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KeyedBlock, ContentTooShortForAFooterHasNone) {
  MemoryImage image{Bytes{'B', 'S', 'F', '1'}};
  EXPECT_FALSE(HasFooter(image, 4));
  Bytes content(16, 0);
  std::memcpy(content.data(), "BSF1", 4);
  MemoryImage bare{Bytes(content)};
  EXPECT_TRUE(HasFooter(bare, 16));
  EXPECT_THROW(ReadBlock(bare, 16), KeyedBlockError);
}

// The manifest's rules, each broken alone.
TEST(Manifest, EachRuleBrokenAloneIsNamed) {
  ManifestFields fields;
  fields.image_length = 100;
  const Manifest good = EncodeManifest(fields);
  const std::pair<std::size_t, const char*> cases[] = {{0, "does not start with BSM1"},
                                                       {4, "image length 101"},
                                                       {8, "hash algorithm"},
                                                       {12, "flags are not zero"},
                                                       {48, "image type 33 is above 31"},
                                                       {80, "reserved bytes are not zero"},
                                                       {127, "reserved bytes are not zero"}};
  for (const auto& [at, reason] : cases) {
    Manifest broken = good;
    broken[at] = static_cast<std::uint8_t>(at == 4 ? 101 : at == 48 ? 33 : broken[at] + 1);
    EXPECT_NE(CheckManifest(broken, 100).find(reason), std::string::npos) << at;
  }
  EXPECT_EQ(DecodeManifest(good).image_length, 100u);
}

TEST(ManifestOptions, VersionsAndDeviceClasses) {
  EXPECT_EQ(ParseVersion("1.2.3"), (Version{1, 2, 3, 0}));
  EXPECT_EQ(ParseVersion("65535.0.7+12"), (Version{65535, 0, 7, 12}));
  for (const char* wrong :
       {"", "1", "1.2", "1.2.3.4", "1.2.3+", "65536.0.0", "1.-2.3", "1.2.3 ", "+1.2.3", "1..3"}) {
    EXPECT_FALSE(ParseVersion(wrong)) << wrong;
  }
  EXPECT_TRUE(ParseDeviceClass("00112233445566778899AABBCCDDEEFF"));
  EXPECT_FALSE(ParseDeviceClass("00112233445566778899aabbccddeef"));
  EXPECT_FALSE(ParseDeviceClass("00112233445566778899aabbccddeefg"));
}

// A private key file as `openssl genpkey` writes it (PKCS#8 DER) from an
// RFC 8032 secret key.
Bytes Pkcs8(const Bytes& secret) {
  Bytes der = FromHex("302e020100300506032b657004220420");
  der.insert(der.end(), secret.begin(), secret.end());
  return der;
}

// RFC 8032, section 7.1, tests 1 to 3 and SHA(abc).
TEST(Ed25519, Rfc8032Vectors) {
  struct Vector {
    const char* secret;
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf"
       "9"
       "b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f"
       "1"
       "1d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f76098"
       "4dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const Vector& v : vectors) {
    const PrivateKey key = PrivateKey::FromBytes(Pkcs8(FromHex(v.secret)), {}, "vector");
    const PublicKey public_key = key.Public();
    EXPECT_EQ(Bytes(public_key.raw.begin(), public_key.raw.end()), FromHex(v.public_key));
    const Bytes message = FromHex(v.message);
    const auto signature = key.Sign(message);
    EXPECT_EQ(Bytes(signature.begin(), signature.end()), FromHex(v.signature));
    EXPECT_TRUE(VerifySignature(public_key, message, signature));
    Bytes flipped(signature.begin(), signature.end());
    flipped[10] ^= 1;
    EXPECT_FALSE(VerifySignature(public_key, message, flipped));
    Bytes longer = message;
    longer.push_back(0);
    EXPECT_FALSE(VerifySignature(public_key, longer, signature));
  }
}

// pyca's sign.input (from the Ed25519 reference's test set): each line
// secret||public : public : message : signature||message.
TEST(Ed25519, PycaVectorsSignAndVerify) {
  const auto vectors = testing::ReadPycaVectors(BINSIGN_ED25519_VECTORS);
  if (vectors.empty()) {
    GTEST_SKIP() << "no " << BINSIGN_ED25519_VECTORS << " (python3-cryptography-vectors)";
  }
  std::size_t count = 0;
  for (const testing::PycaVector& v : vectors) {
    const PrivateKey key = PrivateKey::FromBytes(Pkcs8(v.secret), {}, "vector");
    const auto signature = key.Sign(v.message);
    ASSERT_EQ(Bytes(signature.begin(), signature.end()), v.signature) << count;
    PublicKey public_key;
    std::copy(v.public_key.begin(), v.public_key.end(), public_key.raw.begin());
    ASSERT_EQ(key.Public(), public_key) << count;
    ASSERT_TRUE(VerifySignature(public_key, v.message, v.signature)) << count;
    Bytes flipped = v.signature;
    flipped[static_cast<std::size_t>(count) % 64] ^= 0x80;
    ASSERT_FALSE(VerifySignature(public_key, v.message, flipped)) << count;
    ++count;
  }
  EXPECT_EQ(count, 1024u);
}

// The key files pyca ships: PKCS#8 PEM and DER, encrypted PKCS#8 (its
// passphrase is "password"), and SubjectPublicKeyInfo, all of one key.
TEST(Ed25519, KeyFilesInEveryShape) {
  const std::string folder = BINSIGN_ED25519_KEY_FILES;
  std::ifstream probe(folder + "/ed25519-pkcs8.pem");
  if (!probe) GTEST_SKIP() << "no " << folder << " (python3-cryptography-vectors)";
  const PublicKey expected = LoadPublicKey(folder + "/ed25519-pub.pem");
  EXPECT_EQ(LoadPublicKey(folder + "/ed25519-pub.der"), expected);
  EXPECT_EQ(PrivateKey::FromFile(folder + "/ed25519-pkcs8.pem", {}).Public(), expected);
  EXPECT_EQ(PrivateKey::FromFile(folder + "/ed25519-pkcs8.der", {}).Public(), expected);
  const PassphraseSource password = [] { return std::optional<std::string>("password"); };
  EXPECT_EQ(PrivateKey::FromFile(folder + "/ed25519-pkcs8-enc.pem", password).Public(), expected);
  EXPECT_EQ(PrivateKey::FromFile(folder + "/ed25519-pkcs8-enc.der", password).Public(), expected);
  EXPECT_THROW(PrivateKey::FromFile(folder + "/ed25519-pkcs8-enc.pem", {}), KeyError);
  EXPECT_THROW(PrivateKey::FromFile(folder + "/ed25519-pub.pem", {}), KeyError);
}

// A check made by the verifier's inspector keeps its keys when the
// inspector is gone (the Python module and the C library make one per
// call): here the inspector is a temporary.
TEST(KeyedInspector, ACheckOutlivesItsInspector) {
  const PrivateKey key = PrivateKey::Generate();
  Bytes image(100, 0x33);
  ManifestFields fields;
  fields.image_length = 100;
  Bytes zeroed = image;
  Put32(zeroed, 32, 0);
  fields.image_digest = Sha256::Of(zeroed);
  const Manifest manifest = EncodeManifest(fields);
  SignatureRecord record;
  record.key_id = key.Public().Id();
  const auto signature = key.Sign(manifest);
  record.signature.assign(signature.begin(), signature.end());
  const Bytes block = EncodeBlock(manifest, {record});
  image.insert(image.end(), block.begin(), block.end());
  image.insert(image.end(), {0x00, 0x44, 0x4E, 0x45});
  image.resize(image.size() + 32, 0);
  MemoryImage held{Bytes(image)};

  const std::unique_ptr<KeyedCheck> check = MakeInspector({key.Public()})();
  const auto lane = check->Before(held);
  ASSERT_TRUE(lane);
  lane->lane->Update(std::span(zeroed));
  ImageReport report;
  report.state = ImageState::kOk;
  check->After(report);
  EXPECT_EQ(report.state, ImageState::kOk) << report.reason;
  ASSERT_TRUE(report.keyed);
  EXPECT_EQ(report.keyed->state, "verified");
}

}  // namespace
}  // namespace binsign::keys
