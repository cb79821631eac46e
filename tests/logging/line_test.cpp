/*
 * Tests the line formatters: level parsing, RFC 3339 time text built from a Unix-nanosecond
 * instant and a zone offset, and the JSON and key=value forms of one log record. Each test runs
 * every row of a local case table through the same call. JSONLine and TextLine wrap the Append
 * functions so that a case can compare a whole returned line. JSON lines carry FormatRFC3339Nano
 * time, while text lines carry local civil time with milliseconds.
 */
#include "logging/line.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/socket.h"
#include "platform/timefmt.h"

namespace tollvane::logging {
namespace {

// Turns a UTC calendar time into nanoseconds since the Unix epoch. Days are negative before 1970,
// so 1969-12-31 23:59:59.5 gives (-86400 + 86399) × 1e9 + 5e8 = -500000000.
int64_t UtcInstant(int y, unsigned mo, unsigned d, int h, int mi, int s, int ns = 0) {
  using namespace std::chrono;
  const int64_t days = sys_days(year(y) / month(mo) / day(d)).time_since_epoch().count();
  return ((days * 86400) + h * 3600 + mi * 60 + s) * 1000000000 + ns;
}

// Only the four exact lower-case names map to their own levels; empty, upper-case, mixed-case and
// longer spellings all become Info. The EXPECT_LT lines rely on Level being ordered from Debug up.
TEST(ParseLevel, OnlyTheExactLowerCaseNamesCount) {
  const struct {
    const char* text;
    Level level;
  } cases[] = {
      {"debug", Level::Debug}, {"info", Level::Info}, {"warn", Level::Warn},
      {"error", Level::Error}, {"", Level::Info},     {"DEBUG", Level::Info},
      {"WARN", Level::Info},   {"Info", Level::Info}, {"warning", Level::Info},
  };
  for (const auto& c : cases) EXPECT_EQ(parseLevel(c.text), c.level) << c.text;
  EXPECT_LT(Level::Debug, Level::Info);
  EXPECT_LT(Level::Warn, Level::Error);
}

TEST(TimeText, RFC3339WithZoneAndFraction) {
  using platform::Fraction;
  // In the Trimmed rows the trailing zero of 123456700 ns is cut, and Millis keeps three digits.
  // An offset of -19800 s moves 00:05:03 back to 18:35:03 on the previous day, and +3600 carries
  // 2025-12-31 23:30 into 2026. A zero offset prints as Z, and a zero fraction disappears under
  // Trimmed but prints as .000 under Millis.
  const int64_t t = UtcInstant(2026, 8, 11, 0, 5, 3, 123456700);
  const struct {
    int64_t unix_nano;
    int offset;
    Fraction fraction;
    const char* text;
  } cases[] = {
      {t, 9 * 3600, Fraction::Trimmed, "2026-08-11T09:05:03.1234567+09:00"},
      {t, 0, Fraction::Trimmed, "2026-08-11T00:05:03.1234567Z"},
      {t, -(5 * 3600 + 30 * 60), Fraction::Trimmed, "2026-08-10T18:35:03.1234567-05:30"},
      {t, 9 * 3600, Fraction::Millis, "2026-08-11T09:05:03.123+09:00"},
      {UtcInstant(2026, 8, 11, 0, 5, 3), 9 * 3600, Fraction::Trimmed, "2026-08-11T09:05:03+09:00"},
      {UtcInstant(2026, 8, 11, 0, 5, 3), 9 * 3600, Fraction::Millis,
       "2026-08-11T09:05:03.000+09:00"},
      {UtcInstant(2026, 8, 11, 0, 5, 3, 120000000), 0, Fraction::Millis,
       "2026-08-11T00:05:03.120Z"},
      {UtcInstant(2026, 8, 11, 0, 5, 3, 1), 0, Fraction::Trimmed, "2026-08-11T00:05:03.000000001Z"},
      {UtcInstant(2025, 12, 31, 23, 30, 0), 3600, Fraction::Trimmed, "2026-01-01T00:30:00+01:00"},
      {UtcInstant(2024, 2, 29, 12, 0, 0), 0, Fraction::Trimmed, "2024-02-29T12:00:00Z"},
      {UtcInstant(1969, 12, 31, 23, 59, 59, 500000000), 0, Fraction::Trimmed,
       "1969-12-31T23:59:59.5Z"},
  };
  for (const auto& c : cases) {
    std::string out;
    platform::AppendRFC3339(out, platform::CivilAt(c.unix_nano, c.offset), c.fraction);
    EXPECT_EQ(out, c.text);
  }
}

std::string JSONLine(int64_t t, Level level, std::string_view msg, Attrs attrs = {}) {
  std::string out;
  AppendJSONLine(out, t, level, msg, attrs);
  return out;
}

std::string TextLine(int64_t t, Level level, std::string_view msg, Attrs attrs = {}) {
  std::string out;
  AppendTextLine(out, t, level, msg, attrs);
  return out;
}

// Attributes follow time, level and msg in the order given, and the repeated username key is
// written twice. UINT64_MAX prints unsigned, an error prints as its message with the backslash
// escaped, and a TCPAddr prints as an IP/Port/Zone object.
TEST(JSONLine, MembersInOrderWithEveryKindOfValue) {
  const int64_t t = UtcInstant(2026, 8, 11, 0, 5, 3, 123456700);
  const std::string owned = "from a string";
  const net::TCPAddr remote{"192.0.2.7", 50022, ""};
  const net::TCPAddr v6{"fe80::1", 22, "eth0"};
  const std::string line = JSONLine(t, Level::Warn, "user added",
                                    {{"username", "alice"},
                                     {"count", 3},
                                     {"neg", int64_t{-5}},
                                     {"size", UINT64_MAX},
                                     {"ok", true},
                                     {"err", MakeError("open C:\\x: denied")},
                                     {"remote", remote},
                                     {"v6", v6},
                                     {"note", owned},
                                     {"username", std::string_view("bob")}});
  EXPECT_EQ(line,
            "{\"time\":\"" + platform::FormatRFC3339Nano(t) +
                R"(","level":"WARN","msg":"user added","username":"alice","count":3,)"
                R"("neg":-5,"size":18446744073709551615,"ok":true,"err":"open C:\\x: denied",)"
                R"("remote":{"IP":"192.0.2.7","Port":50022,"Zone":""},)"
                R"("v6":{"IP":"fe80::1","Port":22,"Zone":"eth0"},)"
                R"("note":"from a string","username":"bob"})"
                "\n");
}

TEST(JSONLine, WithoutAttributesEndsAfterTheMessage) {
  const int64_t t = UtcInstant(2026, 8, 11, 0, 5, 3);
  for (Level level : {Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    EXPECT_EQ(JSONLine(t, level, "x"), "{\"time\":\"" + platform::FormatRFC3339Nano(t) +
                                           "\",\"level\":\"" + std::string(LevelName(level)) +
                                           "\",\"msg\":\"x\"}\n");
  }
}

TEST(JSONLine, EscapesTextsButNotMarkupOrLetters) {
  const struct {
    std::string text;
    std::string json;
  } cases[] = {
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"two\nlines\r\tend", R"("two\nlines\r\tend")"},
      {std::string("\x01\x08\x0c\x1f\x00", 5), R"("\u0001\u0008\u000c\u001f\u0000")"},
      {"<b> & </b>", R"("<b> & </b>")"},
      {"bad \xff\xc3 bytes", R"("bad \ufffd\ufffd bytes")"},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"사용자 é \x7f", "\"사용자 é \x7f\""},
  };
  for (const auto& c : cases) {
    const std::string line = JSONLine(0, Level::Info, c.text, {{c.text, c.text}});
    const std::string tail = ",\"msg\":" + c.json + "," + c.json + ":" + c.json + "}\n";
    ASSERT_GE(line.size(), tail.size());
    EXPECT_EQ(line.substr(line.size() - tail.size()), tail) << c.json;
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
}

// Values are separated by spaces. msg and err are quoted only because they hold spaces, bools
// print as true/false, and an IPv6 address with a zone prints as [ip%zone]:port.
TEST(TextLine, KeyValuePairsWithMillisecondTime) {
  const int64_t t = UtcInstant(2026, 8, 11, 0, 5, 3, 120400000);
  std::string time;
  platform::AppendRFC3339(time, platform::LocalCivil(t), platform::Fraction::Millis);
  const net::TCPAddr remote{"192.0.2.7", 50022, ""};
  const net::TCPAddr v6{"fe80::1", 22, "eth0"};
  EXPECT_EQ(TextLine(t, Level::Info, "loaded users", {{"count", 3}}),
            "time=" + time + " level=INFO msg=\"loaded users\" count=3\n");
  EXPECT_EQ(TextLine(t, Level::Error, "failed",
                     {{"err", MakeError("open x: denied")},
                      {"ok", false},
                      {"remote", remote},
                      {"v6", v6},
                      {"user", "alice"}}),
            "time=" + time +
                " level=ERROR msg=failed err=\"open x: denied\" ok=false remote=192.0.2.7:50022 "
                "v6=[fe80::1%eth0]:22 user=alice\n");
}

TEST(TextLine, QuotesOnlyTextsThatNeedIt) {
  const struct {
    std::string text;
    std::string written;
  } cases[] = {
      {"plain", "plain"},
      {"back\\slash/path", "back\\slash/path"},
      {"사용자", "사용자"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"a=b", R"("a=b")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"tab\there\n", R"("tab\there\n")"},
      {std::string("nul\x00\x7f", 5), R"("nul\x00\x7f")"},
      {"bad\xff", R"("bad\xff")"},
      {"no\u00a0break", R"("no\u00a0break")"},
      {"zero\u200bwidth", R"("zero\u200bwidth")"},
      {"ideographic\u3000space", R"("ideographic\u3000space")"},
      {"private\U000F0000", R"("private\U000f0000")"},
  };
  for (const auto& c : cases) {
    const std::string line = TextLine(0, Level::Info, "m", {{"k", c.text}});
    // Compares from " level=" on, because the time before it depends on the local zone.
    EXPECT_EQ(line.substr(line.find(" level=")), " level=INFO msg=m k=" + c.written + "\n");
  }
}

}  // namespace
}  // namespace tollvane::logging
