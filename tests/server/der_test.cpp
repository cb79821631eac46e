#include "server/der.h"

#include <gtest/gtest.h>

namespace tollvane::server::der {
namespace {

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

TEST(DerTest, WritesMinimalIntegers) {
  EXPECT_EQ(UnsignedInteger(""), Bytes({0x02, 0x01, 0x00}));
  EXPECT_EQ(UnsignedInteger(Bytes({0x00, 0x00, 0x7f})), Bytes({0x02, 0x01, 0x7f}));
  EXPECT_EQ(UnsignedInteger(Bytes({0x80})), Bytes({0x02, 0x02, 0x00, 0x80}));
  const struct {
    int64_t value;
    std::string der;
  } cases[] = {
      {0, Bytes({0x02, 0x01, 0x00})},          {127, Bytes({0x02, 0x01, 0x7f})},
      {128, Bytes({0x02, 0x02, 0x00, 0x80})},  {256, Bytes({0x02, 0x02, 0x01, 0x00})},
      {-1, Bytes({0x02, 0x01, 0xff})},         {-128, Bytes({0x02, 0x01, 0x80})},
      {-129, Bytes({0x02, 0x02, 0xff, 0x7f})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SmallInteger(c.value), c.der) << c.value;
    Reader reader(c.der);
    auto back = reader.ReadSmallInteger();
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, c.value);
  }
}

TEST(DerTest, LongLengthsRoundTrip) {
  for (size_t size : {0, 127, 128, 255, 256, 70000}) {
    const std::string content(size, 'x');
    const std::string der = Element(kOctetString, content);
    const size_t header = size < 128 ? 2 : size < 256 ? 3 : size < 65536 ? 4 : 5;
    EXPECT_EQ(der.size(), header + size) << size;
    Reader reader(der);
    auto back = reader.Read(kOctetString);
    ASSERT_TRUE(back.ok()) << size;
    EXPECT_EQ(*back, content);
    EXPECT_TRUE(reader.empty());
  }
}

TEST(DerTest, ReadsASequenceOfFields) {
  const std::string der =
      Element(kSequence, SmallInteger(0) + UnsignedInteger(Bytes({0x00, 0xab, 0xcd})) +
                             ObjectIdentifier("\x2B\x65\x70") + Element(kNull, ""));
  Reader outer(der);
  auto seq = outer.Read(kSequence);
  ASSERT_TRUE(seq.ok());
  Reader fields(*seq);
  EXPECT_EQ(*fields.ReadSmallInteger(), 0);
  EXPECT_EQ(*fields.ReadUnsignedInteger(), Bytes({0xab, 0xcd}));
  EXPECT_EQ(fields.PeekTag(), kObjectIdentifier);
  EXPECT_EQ(*fields.Read(kObjectIdentifier), "\x2B\x65\x70");
  EXPECT_TRUE(fields.Read(kNull).ok());
  EXPECT_TRUE(fields.empty());
  EXPECT_EQ(fields.PeekTag(), 0);
}

TEST(DerTest, RejectsMalformedInput) {
  const struct {
    std::string der;
    uint8_t tag;
    bool as_unsigned;
  } cases[] = {
      {"", kInteger, false},
      {Bytes({0x04, 0x01, 0x00}), kInteger, false},                     // another tag
      {Bytes({0x04, 0x05, 0x00}), kOctetString, false},                 // content cut short
      {Bytes({0x04, 0x80, 0x00, 0x00}), kOctetString, false},           // indefinite length
      {Bytes({0x04, 0x81, 0x05, 1, 2, 3, 4, 5}), kOctetString, false},  // long form for 5
      {Bytes({0x04, 0x82, 0x00, 0x80}), kOctetString, false},           // leading zero length byte
      {Bytes({0x02, 0x01, 0x80}), kInteger, true},                      // negative
      {Bytes({0x02, 0x02, 0x00, 0x01}), kInteger, true},                // padded
      {Bytes({0x02, 0x00}), kInteger, true},                            // empty
  };
  for (const auto& c : cases) {
    Reader reader(c.der);
    if (c.as_unsigned) {
      EXPECT_FALSE(reader.ReadUnsignedInteger().ok());
    } else {
      auto r = reader.Read(c.tag);
      EXPECT_FALSE(r.ok());
      if (!r.ok()) {
        EXPECT_EQ(r.error().message.rfind("asn1: ", 0), 0u);
      }
    }
  }
}

}  // namespace
}  // namespace tollvane::server::der
