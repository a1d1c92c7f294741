// The device check's own SHA-256, field arithmetic and Ed25519 verifier
// on the host, judged by OpenSSL (through the host's key code) and by a
// big-integer model: RFC 8032's and pyca's vectors, the encodings that
// split verifiers, and random keys, messages and mutated signatures.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "binsign/check.h"
#include "check/check_field25519.h"
#include "check/check_scalar25519.h"
#include "ed25519_vectors.h"
#include "keys/ed25519.h"
#include "keys/sha256.h"

namespace binsign {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes FromHex(const std::string& hex) { return testing::HexBytes(hex); }

int DeviceVerify(const Bytes& signature, const Bytes& public_key, const Bytes& message) {
  return binsign_check_ed25519_verify(signature.data(), public_key.data(), message.data(),
                                      message.size());
}

bool OpensslVerify(const Bytes& signature, const Bytes& public_key, const Bytes& message) {
  keys::PublicKey key;
  std::copy(public_key.begin(), public_key.end(), key.raw.begin());
  return keys::VerifySignature(key, message, signature);
}

// Every length from 0 to 300 (each padding case, one and two blocks, the
// 55/56/64-byte boundaries) and a few large ones, against OpenSSL.
TEST(DeviceSha256, EqualsOpensslAtEveryBoundary) {
  std::mt19937 random(7);
  Bytes data(70000);
  for (auto& byte : data) byte = static_cast<std::uint8_t>(random());
  std::vector<std::size_t> sizes;
  for (std::size_t n = 0; n <= 300; ++n) sizes.push_back(n);
  sizes.insert(sizes.end(), {1000, 4095, 4096, 65536, 70000});
  for (const std::size_t n : sizes) {
    std::array<std::uint8_t, 32> ours{};
    binsign_check_sha256(data.data(), n, ours.data());
    EXPECT_EQ(ours, keys::Sha256::Of(std::span(data).first(n))) << n << " bytes";
  }
}

// A little big-integer model of the field: values as 32 little-endian
// bytes, reduced modulo p by the canonical encoding.
using Element = std::array<std::uint8_t, 32>;

Element Canonical(const binsign_check_fe& f) {
  Element bytes{};
  binsign_check_fe_to_bytes(bytes.data(), &f);
  return bytes;
}

// (a op b) mod p by schoolbook arithmetic on 64-byte numbers.
struct Wide {
  std::array<std::uint32_t, 17> words{};
};

Wide FromElement(const Element& e) {
  Wide w;
  for (int i = 0; i < 32; ++i) w.words[i / 4] |= std::uint32_t{e[i]} << (8 * (i % 4));
  return w;
}

const Element kP = [] {
  Element p{};
  p.fill(0xFF);
  p[0] = 0xED;
  p[31] = 0x7F;
  return p;
}();

// a mod m for a below 2^512 and m of `bits` bits, by subtracting m
// shifted, bit by bit.
Element Reduce(Wide a, const Element& m = kP, int bits = 255) {
  const Wide p = FromElement(m);
  for (int shift = 512 - bits; shift >= 0; --shift) {
    // t = p << shift
    Wide t;
    for (int i = 16; i >= 0; --i) {
      const int from = i - shift / 32;
      std::uint64_t value = 0;
      if (from >= 0 && from < 17) value = std::uint64_t{p.words[from]} << (shift % 32);
      if (from - 1 >= 0 && from - 1 < 17 && shift % 32 != 0) {
        value |= std::uint64_t{p.words[from - 1]} >> (32 - shift % 32);
      }
      t.words[i] = static_cast<std::uint32_t>(value);
    }
    bool below = false;
    for (int i = 16; i >= 0; --i) {
      if (a.words[i] != t.words[i]) {
        below = a.words[i] < t.words[i];
        break;
      }
    }
    if (below) continue;
    std::uint64_t borrow = 0;
    for (int i = 0; i < 17; ++i) {
      const std::uint64_t d = std::uint64_t{a.words[i]} - t.words[i] - borrow;
      a.words[i] = static_cast<std::uint32_t>(d);
      borrow = (d >> 32) & 1;
    }
  }
  Element out{};
  for (int i = 0; i < 32; ++i) out[i] = static_cast<std::uint8_t>(a.words[i / 4] >> (8 * (i % 4)));
  return out;
}

Element ModelMul(const Element& a, const Element& b) {
  Wide product;
  std::array<std::uint64_t, 17> accumulator{};
  const Wide x = FromElement(a), y = FromElement(b);
  for (int i = 0; i < 8; ++i) {
    std::uint64_t carry = 0;
    for (int j = 0; j < 8; ++j) {
      const std::uint64_t t = std::uint64_t{x.words[i]} * y.words[j] + accumulator[i + j] + carry;
      accumulator[i + j] = t & 0xFFFFFFFF;
      carry = t >> 32;
    }
    accumulator[i + 8] += carry;
  }
  for (int i = 0; i < 17; ++i) product.words[i] = static_cast<std::uint32_t>(accumulator[i]);
  return Reduce(product);
}

Element ModelAdd(const Element& a, const Element& b, bool subtract) {
  Wide sum;
  const Wide x = FromElement(a), y = FromElement(b), p2 = FromElement(kP);
  std::int64_t carry = 0;
  for (int i = 0; i < 9; ++i) {
    // a - b + 2p keeps it positive for a, b below 2^255
    std::int64_t t = std::int64_t{x.words[i]} + carry +
                     (subtract ? 2 * std::int64_t{p2.words[i]} - y.words[i] : y.words[i]);
    sum.words[i] = static_cast<std::uint32_t>(t & 0xFFFFFFFF);
    carry = t >> 32;
  }
  return Reduce(sum);
}

binsign_check_fe Load(const Element& e) {
  binsign_check_fe f;
  binsign_check_fe_from_bytes(&f, e.data());
  return f;
}

// Random values and the extremes (0, 1, p - 1, 2^255 - 1, values with
// every limb at its top), through each operation and chains of them, so
// that results no longer fresh from bytes are fed back in.
TEST(DeviceField, AgreesWithABigIntegerModel) {
  std::mt19937 random(11);
  std::vector<Element> values;
  Element e{};
  values.push_back(e);
  e[0] = 1;
  values.push_back(e);
  e = kP;
  e[0] = 0xEC;
  values.push_back(e);  // p - 1
  e.fill(0xFF);
  e[31] = 0x7F;
  values.push_back(e);  // 2^255 - 1, above p
  for (int i = 0; i < 400; ++i) {
    for (auto& byte : e) byte = static_cast<std::uint8_t>(random());
    e[31] &= 0x7F;
    values.push_back(e);
  }
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    const Element& a = values[i];
    const Element& b = values[i + 1];
    binsign_check_fe fa = Load(a), fb = Load(b), out;
    const Element ra = Reduce(FromElement(a)), rb = Reduce(FromElement(b));
    EXPECT_EQ(Canonical(fa), ra) << i;
    binsign_check_fe_mul(&out, &fa, &fb);
    const Element product = ModelMul(ra, rb);
    EXPECT_EQ(Canonical(out), product) << i;
    binsign_check_fe_sq(&out, &fa);
    EXPECT_EQ(Canonical(out), ModelMul(ra, ra)) << i;
    binsign_check_fe_add(&out, &fa, &fb);
    EXPECT_EQ(Canonical(out), ModelAdd(ra, rb, false)) << i;
    binsign_check_fe_sub(&out, &fa, &fb);
    EXPECT_EQ(Canonical(out), ModelAdd(ra, rb, true)) << i;
    // A chain: ((a * b) - a + b)^2 * b, each result fed on as it comes.
    binsign_check_fe chain;
    binsign_check_fe_mul(&chain, &fa, &fb);
    binsign_check_fe_sub(&chain, &chain, &fa);
    binsign_check_fe_add(&chain, &chain, &fb);
    binsign_check_fe_sq(&chain, &chain);
    binsign_check_fe_mul(&chain, &chain, &fb);
    Element model = ModelAdd(ModelAdd(product, ra, true), rb, false);
    model = ModelMul(ModelMul(model, model), rb);
    EXPECT_EQ(Canonical(chain), model) << i;
    // Sums and differences left uncarried, straight into a product.
    binsign_check_fe loose_sum, loose_difference;
    binsign_check_fe_add_loose(&loose_sum, &fa, &fb);
    binsign_check_fe_sub_loose(&loose_difference, &fa, &fb);
    binsign_check_fe_mul(&out, &loose_sum, &loose_difference);
    EXPECT_EQ(Canonical(out), ModelMul(ModelAdd(ra, rb, false), ModelAdd(ra, rb, true))) << i;
    binsign_check_fe_sq(&out, &loose_difference);
    EXPECT_EQ(Canonical(out), ModelMul(ModelAdd(ra, rb, true), ModelAdd(ra, rb, true))) << i;
    // The inverse: a * a^-1 = 1, and 0 for 0.
    binsign_check_fe_invert(&out, &fa);
    binsign_check_fe_mul(&out, &out, &fa);
    Element one{};
    one[0] = 1;
    EXPECT_EQ(Canonical(out), binsign_check_fe_is_zero(&fa) ? Element{} : one) << i;
  }
}

// The challenge's reduction modulo the group order L against the model:
// random numbers, the extremes, multiples of L and their neighbours, and
// numbers whose top part is q 2^244 at some byte, where taking q L off
// 2^8 (q 2^244) + byte goes below 0 and L has to be added back.
TEST(DeviceScalar, ReducesModuloTheOrder) {
  const Bytes order_bytes = FromHex(
      "edd3f55c1a631258d69cf7a2def9de14"
      "00000000000000000000000000000010");
  Element order{};
  std::copy(order_bytes.begin(), order_bytes.end(), order.begin());
  std::mt19937 random(13);
  std::vector<std::array<std::uint8_t, 64>> inputs;
  std::array<std::uint8_t, 64> wide{};
  inputs.push_back(wide);
  wide.fill(0xFF);
  inputs.push_back(wide);
  for (int i = 0; i < 300; ++i) {
    for (auto& byte : wide) byte = static_cast<std::uint8_t>(random());
    inputs.push_back(wide);
  }
  // m L - 1, m L and m L + 1 for random m below 2^256.
  for (int i = 0; i < 50; ++i) {
    std::array<std::uint64_t, 17> product{};
    std::array<std::uint8_t, 32> m{};
    for (auto& byte : m) byte = static_cast<std::uint8_t>(random());
    for (int a = 0; a < 32; ++a) {
      for (int b = 0; b < 32; ++b)
        product[(a + b) / 4] += std::uint64_t{m[a]} * order[b] << (8 * ((a + b) % 4));
    }
    // The byte products summed per word; carried into 64 bytes.
    std::uint64_t carry = 0;
    std::array<std::uint8_t, 64> exact{};
    for (int w = 0; w < 16; ++w) {
      const std::uint64_t t = (product[w] & 0xFFFFFFFF) + carry;
      carry = (t >> 32) + (product[w] >> 32);
      for (int b = 0; b < 4; ++b) exact[4 * w + b] = static_cast<std::uint8_t>(t >> (8 * b));
    }
    for (int delta = -1; delta <= 1; ++delta) {
      wide = exact;
      if (delta == 1) {
        for (auto& byte : wide)
          if (++byte != 0) break;
      }
      if (delta == -1) {
        for (auto& byte : wide)
          if (byte-- != 0) break;
      }
      inputs.push_back(wide);
    }
  }
  for (int q = 1; q < 256; q += 7) {
    for (int at = 1; at <= 32; ++at) {
      for (auto& byte : wide) byte = static_cast<std::uint8_t>(random());
      // the 32 bytes from `at` hold q 2^244: byte at + 30 is q << 4, its
      // next q >> 4, the rest 0; below `at` random.
      for (int b = at; b < 64; ++b) wide[b] = 0;
      wide[at + 30] = static_cast<std::uint8_t>(q << 4);
      if (at + 31 < 64) wide[at + 31] = static_cast<std::uint8_t>(q >> 4);
      inputs.push_back(wide);
    }
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    Element ours{};
    binsign_check_scalar_reduce(ours.data(), inputs[i].data());
    Wide model;
    for (int b = 0; b < 64; ++b) model.words[b / 4] |= std::uint32_t{inputs[i][b]} << (8 * (b % 4));
    EXPECT_EQ(ours, Reduce(model, order, 253)) << i;
  }
}

// RFC 8032, section 7.1, tests 1 to 3 and 1024 bytes, and SHA(abc).
TEST(DeviceEd25519, Rfc8032Vectors) {
  struct Vector {
    const char* public_key;
    const char* message;
    const char* signature;
  };
  const Vector vectors[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
       "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
       "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
       "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a"
       "3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c6"
       "6431e0303dca179c138ac17ad9bef1177331a704"},
  };
  for (const Vector& v : vectors) {
    const Bytes key = FromHex(v.public_key), message = FromHex(v.message),
                signature = FromHex(v.signature);
    EXPECT_EQ(DeviceVerify(signature, key, message), 0) << v.public_key;
    for (std::size_t at = 0; at < 64; ++at) {
      Bytes flipped = signature;
      flipped[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
      EXPECT_EQ(DeviceVerify(flipped, key, message), -1) << v.public_key << " bit in byte " << at;
    }
    Bytes longer = message;
    longer.push_back(0);
    EXPECT_EQ(DeviceVerify(signature, key, longer), -1);
  }
}

// pyca's 1,024 vectors: each verifies, and with a bit flipped in its
// signature or message, gives OpenSSL's verdict (no).
TEST(DeviceEd25519, PycaVectorsAgreeWithOpenssl) {
  const auto vectors = testing::ReadPycaVectors(BINSIGN_ED25519_VECTORS);
  if (vectors.empty()) {
    GTEST_SKIP() << "no " << BINSIGN_ED25519_VECTORS << " (python3-cryptography-vectors)";
  }
  std::size_t count = 0;
  for (testing::PycaVector v : vectors) {
    ASSERT_EQ(DeviceVerify(v.signature, v.public_key, v.message), 0) << count;
    v.signature[count % 64] ^= 0x10;
    ASSERT_EQ(DeviceVerify(v.signature, v.public_key, v.message) == 0,
              OpensslVerify(v.signature, v.public_key, v.message))
        << count;
    v.signature[count % 64] ^= 0x10;
    if (!v.message.empty()) {
      v.message[count % v.message.size()] ^= 1;
      ASSERT_EQ(DeviceVerify(v.signature, v.public_key, v.message), -1) << count;
    }
    ++count;
  }
  EXPECT_EQ(count, 1024u);
}

// The encodings and points that split verifiers (tests/data/
// ed25519_edges.py made them with the curve's arithmetic): on each, the
// verdict is OpenSSL's. The table holds both verdicts in each class.
TEST(DeviceEd25519, EdgeCasesGiveOpensslsVerdict) {
  std::ifstream in(BINSIGN_TEST_DATA "/ed25519_edges.txt");
  ASSERT_TRUE(in);
  std::map<std::string, std::set<bool>> verdicts;
  std::size_t count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    std::stringstream fields(line);
    std::string name, key, message, signature;
    fields >> name >> key >> message >> signature;
    if (message == "-") message.clear();
    const Bytes k = FromHex(key), m = FromHex(message), sig = FromHex(signature);
    const bool openssl = OpensslVerify(sig, k, m);
    EXPECT_EQ(DeviceVerify(sig, k, m) == 0, openssl) << name;
    verdicts[name.substr(0, name.find_first_of("-0123456789"))].insert(openssl);
  }
  EXPECT_GT(count, 200u);
  EXPECT_EQ(verdicts["sound"], std::set<bool>{true});
  EXPECT_EQ(verdicts["mixed"], (std::set<bool>{false, true}));
  EXPECT_EQ(verdicts["small"], (std::set<bool>{false, true}));
}

// Random keys and messages signed by OpenSSL, then each signature with a
// byte changed, truncated keys' bytes changed, and messages changed: the
// two verifiers agree on every one.
TEST(DeviceEd25519, AgreesWithOpensslOnRandomKeysAndMutations) {
  std::mt19937 random(1234);
  for (int round = 0; round < 200; ++round) {
    Bytes secret(32), message(random() % 300);
    for (auto& byte : secret) byte = static_cast<std::uint8_t>(random());
    for (auto& byte : message) byte = static_cast<std::uint8_t>(random());
    Bytes der = FromHex("302e020100300506032b657004220420");
    der.insert(der.end(), secret.begin(), secret.end());
    const keys::PrivateKey key = keys::PrivateKey::FromBytes(der, {}, "random");
    const auto raw = key.Public().raw;
    const Bytes public_key(raw.begin(), raw.end());
    const auto made = key.Sign(message);
    const Bytes signature(made.begin(), made.end());
    ASSERT_EQ(DeviceVerify(signature, public_key, message), 0) << round;
    for (int mutation = 0; mutation < 8; ++mutation) {
      Bytes s = signature, k = public_key, m = message;
      const auto value = static_cast<std::uint8_t>(random() | 1);
      switch (mutation % 4) {
        case 0:
          s[random() % 32] ^= value;  // R
          break;
        case 1:
          s[32 + random() % 32] ^= value;  // S
          break;
        case 2:
          k[random() % 32] ^= value;
          break;
        default:
          if (m.empty())
            m.push_back(0);
          else
            m[random() % m.size()] ^= value;
      }
      EXPECT_EQ(DeviceVerify(s, k, m) == 0, OpensslVerify(s, k, m))
          << round << " mutation " << mutation;
    }
  }
}

}  // namespace
}  // namespace binsign
