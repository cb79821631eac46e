/*
 * Tests Base64Encode and Base64Decode: encoding with and without padding, round trips, and a
 * decoder that accepts only the padded canonical text.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

namespace tollvane::platform {
namespace {

TEST(Base64Test, EncodesTheRfc4648Vectors) {
  const struct {
    const char* data;
    const char* padded;
    const char* unpadded;
  } cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64Encode(c.data), c.padded);
    EXPECT_EQ(Base64Encode(c.data, false), c.unpadded);
    auto decoded = Base64Decode(c.padded);
    ASSERT_TRUE(decoded.ok()) << c.padded;
    EXPECT_EQ(*decoded, c.data);
  }
}

TEST(Base64Test, RoundTripsEveryByteValue) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(255 - i);
  // Lengths 0, 37, 74, … 222 cover all three remainders modulo 3, so every padding case is
  // exercised.
  for (size_t len = 0; len <= bytes.size(); len += 37) {
    auto decoded = Base64Decode(Base64Encode(bytes.substr(0, len)));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(*decoded, bytes.substr(0, len));
  }
  EXPECT_EQ(Base64Encode("\xfb\xff"), "+/8=");
}

// The decoder rejects missing or extra padding, padding inside the text, whitespace, foreign
// characters, non-zero leftover bits and two joined padded blocks. The error names the offset of
// the first bad byte.
TEST(Base64Test, RejectsAnythingButOneCanonicalForm) {
  for (const char* text : {"Zg", "Zg=", "Zh==", "Zm9=", "Z===", "=Zg=", "Zm=v", "Zm9v\n", "Zm9 v",
                           "Zm9v*mFy", "Zg==Zg=="}) {
    EXPECT_FALSE(Base64Decode(text).ok()) << text;
  }
  EXPECT_EQ(Base64Decode("Zm9v*mFy").error().message, "illegal base64 data at input byte 4");
}

}  // namespace
}  // namespace tollvane::platform
