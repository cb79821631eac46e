#include "server/keyformat.h"

#include <gtest/gtest.h>

#include "server/der.h"
#include "server/pem.h"

namespace tollvane::server {
namespace {

// RFC 8410 section 10.3.
constexpr char kRfc8410Key[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
    "-----END PRIVATE KEY-----\n";

std::string Num(int v) {
  std::string out;
  for (; v > 0; v >>= 8) out.insert(out.begin(), static_cast<char>(v & 0xFF));
  return out;
}

// The textbook key n = 61 * 53.
RsaPrivateKey SmallRsa() {
  return {Num(3233), Num(17), Num(413), Num(61), Num(53), Num(53), Num(49), Num(38)};
}

std::string Sequence(const std::string& content) { return der::Element(der::kSequence, content); }

TEST(KeyFormatTest, Ed25519MatchesTheRfc8410Example) {
  auto block = pem::Decode(kRfc8410Key);
  ASSERT_TRUE(block.ok());
  auto key = ParsePkcs8(block->bytes);
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ(key->algorithm, Pkcs8Key::Algorithm::kEd25519);
  ASSERT_EQ(key->key.size(), 32u);
  EXPECT_EQ(static_cast<uint8_t>(key->key[0]), 0xD4);
  auto again = MarshalPkcs8(Ed25519PrivateKey{key->key, std::string(32, '\0')});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, block->bytes);
}

TEST(KeyFormatTest, RsaRoundTripsThroughPkcs8) {
  const RsaPrivateKey key = SmallRsa();
  auto der = MarshalPkcs8(key);
  ASSERT_TRUE(der.ok()) << der.error().message;
  auto parsed = ParsePkcs8(*der);
  ASSERT_TRUE(parsed.ok()) << parsed.error().message;
  EXPECT_EQ(parsed->algorithm, Pkcs8Key::Algorithm::kRsa);
  EXPECT_EQ(parsed->key, MarshalPkcs1(key));

  der::Reader outer(parsed->key);
  der::Reader fields(*outer.Read(der::kSequence));
  EXPECT_EQ(*fields.ReadSmallInteger(), 0);
  for (const std::string* part :
       {&key.n, &key.e, &key.d, &key.p, &key.q, &key.dp, &key.dq, &key.qinv}) {
    EXPECT_EQ(*fields.ReadUnsignedInteger(), *part);
  }
  EXPECT_TRUE(fields.empty());
}

TEST(KeyFormatTest, RefusesToMarshalBrokenKeys) {
  EXPECT_FALSE(MarshalPkcs8(Ed25519PrivateKey{std::string(31, 'k'), std::string(32, 'p')}).ok());
  RsaPrivateKey rsa = SmallRsa();
  rsa.d = "";
  EXPECT_FALSE(MarshalPkcs8(rsa).ok());
}

TEST(KeyFormatTest, RejectsForeignOrMalformedPkcs8) {
  const std::string ed_algorithm = Sequence(der::ObjectIdentifier("\x2B\x65\x70"));
  const std::string seed = der::Element(der::kOctetString, std::string(32, 's'));
  const std::string rsa_algorithm = Sequence(
      der::ObjectIdentifier("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01") + der::Element(der::kNull, ""));
  auto info = [](int version, const std::string& algorithm, const std::string& key) {
    return Sequence(der::SmallInteger(version) + algorithm + der::Element(der::kOctetString, key));
  };
  const struct {
    const char* name;
    std::string der;
  } cases[] = {
      {"empty", ""},
      {"trailing bytes", info(0, ed_algorithm, seed) + "x"},
      {"version 2", info(2, ed_algorithm, seed)},
      {"ecPublicKey",
       info(0, Sequence(der::ObjectIdentifier("\x2A\x86\x48\xCE\x3D\x02\x01")), seed)},
      {"short seed", info(0, ed_algorithm, der::Element(der::kOctetString, std::string(31, 's')))},
      {"seed not wrapped", info(0, ed_algorithm, std::string(32, 's'))},
      {"ed25519 with parameters",
       info(0, Sequence(der::ObjectIdentifier("\x2B\x65\x70") + der::Element(der::kNull, "")),
            seed)},
      {"multi-prime rsa",
       info(0, rsa_algorithm, Sequence(der::SmallInteger(1) + der::UnsignedInteger("\x05")))},
      {"rsa missing parts",
       info(0, rsa_algorithm, Sequence(der::SmallInteger(0) + der::UnsignedInteger("\x05")))},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(ParsePkcs8(c.der).ok()) << c.name;
  }
  EXPECT_TRUE(ParsePkcs8(info(1, ed_algorithm, seed)).ok());
}

TEST(KeyFormatTest, OpenSshBlobIsUnencrypted) {
  const std::string blob =
      MarshalOpenSsh(Ed25519PrivateKey{std::string(32, 's'), std::string(32, 'p')});
  auto cipher = OpenSshCipher(blob);
  ASSERT_TRUE(cipher.ok());
  EXPECT_EQ(*cipher, "none");
  EXPECT_FALSE(OpenSshCipher("openssh-key-v0").ok());
  EXPECT_FALSE(OpenSshCipher(blob.substr(0, 17)).ok());
}

}  // namespace
}  // namespace tollvane::server
