#include "platform/paths.h"

#include <gtest/gtest.h>

namespace tollvane {
namespace {

struct Case {
  const char* in;
  const char* want;
};

TEST(WinPathTest, Clean) {
  const Case cases[] = {
      {"", "."},
      {"abc", "abc"},
      {"a/b/../c", "a\\c"},
      {"a\\.\\b\\", "a\\b"},
      {"..\\..\\a", "..\\..\\a"},
      {"/..", "\\"},
      {"C:", "C:."},
      {"C:/", "C:\\"},
      {"C:\\a\\..\\..\\b", "C:\\b"},
      {"c:..\\x", "c:..\\x"},
      {"//server/share/x/../y", "\\\\server\\share\\y"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\b"},
      {"a/../c:", ".\\c:"},
      {"\\a\\..\\??\\c:\\x", "\\.\\??\\c:\\x"},
  };
  for (const Case& c : cases) EXPECT_EQ(winpath::Clean(c.in), c.want) << c.in;
}

TEST(WinPathTest, VolumeNameAndIsAbs) {
  const struct {
    const char* in;
    const char* volume;
    bool abs;
  } cases[] = {
      {"C:\\x", "C:", true},   {"C:x", "C:", false},
      {"\\x", "", false},      {"x", "", false},
      {"//srv/sh/x", "//srv/sh", true}, {"\\\\srv\\sh", "\\\\srv\\sh", true},
      {"\\\\?\\C:\\x", "\\\\?\\C:", true}, {"\\\\.\\UNC\\srv\\sh\\x", "\\\\.\\UNC\\srv\\sh", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(winpath::VolumeName(c.in), c.volume) << c.in;
    EXPECT_EQ(winpath::IsAbs(c.in), c.abs) << c.in;
  }
}

TEST(WinPathTest, JoinAndDir) {
  EXPECT_EQ(winpath::Join({"C:\\ProgramData", "Tollvane"}), "C:\\ProgramData\\Tollvane");
  EXPECT_EQ(winpath::Join({"C:/ProgramData/", "Tollvane"}), "C:\\ProgramData\\Tollvane");
  EXPECT_EQ(winpath::Join({"C:", "f"}), "C:f");
  EXPECT_EQ(winpath::Join({"a\\", "\\b"}), "a\\b");
  EXPECT_EQ(winpath::Join({"", ""}), "");
  EXPECT_EQ(winpath::Join({"", "x"}), "x");
  const Case dirs[] = {
      {"C:\\a\\b", "C:\\a"}, {"C:\\a", "C:\\"},          {"C:a", "C:."},
      {"a", "."},            {"", "."},                   {"\\\\srv\\sh\\x", "\\\\srv\\sh\\"},
      {"\\\\srv\\sh", "\\\\srv\\sh"},
  };
  for (const Case& c : dirs) EXPECT_EQ(winpath::Dir(c.in), c.want) << c.in;
}

TEST(PosixPathTest, CleanJoinDir) {
  const Case cleans[] = {{"", "."}, {"a//b/./c/..", "a/b"}, {"/../x", "/x"}, {"../a", "../a"}};
  for (const Case& c : cleans) EXPECT_EQ(posixpath::Clean(c.in), c.want) << c.in;
  EXPECT_EQ(posixpath::Join({"/var/lib/", "Tollvane"}), "/var/lib/Tollvane");
  EXPECT_EQ(posixpath::Join({"", ""}), "");
  EXPECT_EQ(posixpath::Dir("/a/b"), "/a");
  EXPECT_EQ(posixpath::Dir("b"), ".");
  EXPECT_TRUE(posixpath::IsAbs("/x"));
  EXPECT_FALSE(posixpath::IsAbs("C:\\x"));
}

}  // namespace
}  // namespace tollvane
