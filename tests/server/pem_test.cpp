#include "server/pem.h"

#include <gtest/gtest.h>

namespace tollvane::server::pem {
namespace {

TEST(PemTest, EncodesIn64CharacterLines) {
  EXPECT_EQ(Encode("X", std::string(48, '\0')),
            "-----BEGIN X-----\n" + std::string(64, 'A') + "\n-----END X-----\n");
  EXPECT_EQ(Encode("X", std::string(49, '\0')),
            "-----BEGIN X-----\n" + std::string(64, 'A') + "\nAA==\n-----END X-----\n");
  EXPECT_EQ(Encode("A B", "hi"), "-----BEGIN A B-----\naGk=\n-----END A B-----\n");
}

TEST(PemTest, DecodesWhatItEncodes) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 7);
  auto block = Decode(Encode("PRIVATE KEY", bytes));
  ASSERT_TRUE(block.ok()) << block.error().message;
  EXPECT_EQ(block->label, "PRIVATE KEY");
  EXPECT_TRUE(block->headers.empty());
  EXPECT_EQ(block->bytes, bytes);
}

TEST(PemTest, ToleratesCrLfBlanksAndSurroundingText) {
  auto block = Decode(
      "comment before\r\n-----BEGIN K-----\r\n aGVs \r\nbG8=\r\n-----END K-----\r\nafter\n"
      "-----BEGIN L-----\nAAAA\n-----END L-----\n");
  ASSERT_TRUE(block.ok()) << block.error().message;
  EXPECT_EQ(block->label, "K");
  EXPECT_EQ(block->bytes, "hello");
}

TEST(PemTest, ReadsHeaders) {
  auto block = Decode(
      "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: AES-128-CBC,00\n\n"
      "aGk=\n-----END RSA PRIVATE KEY-----\n");
  ASSERT_TRUE(block.ok()) << block.error().message;
  ASSERT_EQ(block->headers.size(), 2u);
  EXPECT_EQ(block->headers[0], (std::pair<std::string, std::string>{"Proc-Type", "4,ENCRYPTED"}));
  EXPECT_EQ(block->bytes, "hi");
}

TEST(PemTest, RejectsBrokenBlocks) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "no PEM data found"},
      {"MC4CAQAw\n", "no PEM data found"},
      {"-----BEGIN K-----\naGk=\n", "PEM block K has no END line"},
      {"-----BEGIN K-----\naGk=\n-----END L-----\n", "PEM block K ends with END L"},
      {"-----BEGIN K-----\naG!=\n-----END K-----\n",
       "PEM block K: illegal base64 data at input byte 2"},
  };
  for (const auto& c : cases) {
    auto block = Decode(c.text);
    ASSERT_FALSE(block.ok()) << c.text;
    EXPECT_EQ(block.error().message, c.error);
  }
}

}  // namespace
}  // namespace tollvane::server::pem
