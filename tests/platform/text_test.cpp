#include "platform/text.h"

#include <gtest/gtest.h>

namespace tollvane {
namespace {

TEST(QuoteTest, EscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(Quote("a\"b\\c\n\x01\x7f"), R"("a\"b\\c\n\x01\x7f")");
  EXPECT_EQ(Quote("한"), "\"한\"");
  EXPECT_EQ(Quote(""), "\"\"");
}

TEST(PadRightTest, PadsButNeverCuts) {
  EXPECT_EQ(PadRight("rsa", 10), "rsa       ");
  EXPECT_EQ(PadRight("", 2), "  ");
  EXPECT_EQ(PadRight("a-very-long-name", 4), "a-very-long-name");
}

}  // namespace
}  // namespace tollvane
