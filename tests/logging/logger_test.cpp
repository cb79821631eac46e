/*
 * Tests the Logger returned by New and NewConsole from a LogConfig and Hooks: which sinks receive
 * a line, where the day file goes, level filtering, failure between sinks, concurrent writers and
 * reopening after Close. LoggerTest fixes a manual clock at 2026-08-11 09:05:03.12 local time and
 * captures standard error, so expected lines and the day-file path are known beforehand. The
 * namespace's Close runs in the destructor and between cases, so no file stays open into the next
 * test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "helpers.h"
#include "logging/logging.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/timefmt.h"
#include "testutil/temp_dir.h"

namespace tollvane::logging {
namespace {

using testing::CaptureSink;
using testing::LocalInstant;
using testing::ReadAll;

class LoggerTest : public ::testing::Test {
 protected:
  LoggerTest() {
    clock_.Set(LocalInstant(2026, 8, 11, 9, 5, 3, 120000000));
    // Only the directory part of FilePath is used; lines go to <year>/<month>/<date>.log below it,
    // as DayFile spells out.
    cfg_.FilePath = path::Join({tmp_.str(), "logs", "x", "tollvane.log"});
  }
  ~LoggerTest() override { Close(); }

  Hooks TestHooks() { return Hooks{clock_.AsClock(), stderr_}; }
  std::string DayFile() const {
    return path::Join({tmp_.str(), "logs", "x", "2026", "08", "2026-08-11.log"});
  }
  std::string Time() const { return platform::FormatRFC3339Nano(clock_.now->load()); }

  tollvane::testing::TempDir tmp_;
  testing::ManualClock clock_;
  std::shared_ptr<CaptureSink> stderr_ = std::make_shared<CaptureSink>();
  config::LogConfig cfg_;
};

TEST_F(LoggerTest, WritesOneJSONLineToTheDayFileAndStandardError) {
  auto log = New(cfg_, TestHooks());
  log->Info("user added", {{"username", "alice"}});
  const std::string line = "{\"time\":\"" + Time() +
                           R"(","level":"INFO","msg":"user added","username":"alice"})"
                           "\n";
  EXPECT_EQ(ReadAll(DayFile()), line);
  EXPECT_EQ(stderr_->Lines(), std::vector<std::string>{line});
  // The file name in FilePath only names the directory.
  EXPECT_FALSE(platform::Stat(cfg_.FilePath).ok());
}

// Upper-case "WARN" and the empty text both keep the default Info threshold, as parseLevel does.
// The level is read from the second JSON member. The day file must hold exactly the captured lines
// in the same order.
TEST_F(LoggerTest, ThresholdComesFromTheLevelText) {
  const struct {
    const char* level;
    std::vector<std::string> written;
  } cases[] = {
      {"debug", {"DEBUG", "INFO", "WARN", "ERROR"}},
      {"WARN", {"INFO", "WARN", "ERROR"}},
      {"", {"INFO", "WARN", "ERROR"}},
      {"warn", {"WARN", "ERROR"}},
      {"error", {"ERROR"}},
  };
  for (const auto& c : cases) {
    tollvane::testing::TempDir tmp;
    cfg_.Level = c.level;
    cfg_.FilePath = path::Join({tmp.str(), "tollvane.log"});
    auto captured = std::make_shared<CaptureSink>();
    auto log = New(cfg_, Hooks{clock_.AsClock(), captured});
    log->Debug("d");
    log->Info("i");
    log->Warn("w");
    log->Error("e");
    std::vector<std::string> levels;
    for (const std::string& line : captured->Lines()) {
      auto parsed = json::Parse(line);
      ASSERT_TRUE(parsed.ok()) << line;
      levels.push_back(parsed->members[1].second.text);
    }
    EXPECT_EQ(levels, c.written) << c.level;
    std::string file_lines;
    for (const std::string& line : captured->Lines()) file_lines += line;
    EXPECT_EQ(ReadAll(path::Join({tmp.str(), "2026", "08", "2026-08-11.log"})), file_lines);
    // Releases this case's day file before the next case builds a logger for its own directory.
    Close();
  }
}

TEST_F(LoggerTest, WithoutFilePathLinesGoToStandardErrorOnly) {
  cfg_.FilePath = "";
  auto log = New(cfg_, TestHooks());
  log->Info("hello");
  EXPECT_EQ(stderr_->Lines().size(), 1u);
  EXPECT_FALSE(platform::Stat(path::Join({tmp_.str(), "logs"})).ok());
}

TEST_F(LoggerTest, UnusableLogDirectoryLeavesStandardError) {
  // A regular file named logs blocks creating the log directory; the logger is still built and
  // standard error still gets the line.
  ASSERT_TRUE(platform::WriteFile(path::Join({tmp_.str(), "logs"}), "", 0644));
  auto log = New(cfg_, TestHooks());
  log->Info("hello");
  EXPECT_EQ(stderr_->Lines().size(), 1u);
}

TEST_F(LoggerTest, FailingSinkKeepsTheLineFromTheSinksAfterIt) {
  auto before = std::make_shared<CaptureSink>();
  auto after = std::make_shared<CaptureSink>();
  // Sinks are tried in list order, and a failing sink ends delivery of that line: the sink before
  // it has the line and the one after it does not.
  Logger log(Level::Info, Logger::Format::JSON,
             {before, std::make_shared<testing::FailingSink>(), after}, clock_.AsClock());
  log.Info("x");
  EXPECT_EQ(before->Lines().size(), 1u);
  EXPECT_TRUE(after->Lines().empty());
}

TEST_F(LoggerTest, BrokenStandardErrorDoesNotStopSyslog) {
  testing::UdpCollector collector;
  cfg_.Syslog.Enabled = true;
  cfg_.Syslog.Address = collector.Address();
  // Even while standard error fails, both the day file and the syslog collector receive the line.
  auto log = New(cfg_, Hooks{clock_.AsClock(), std::make_shared<testing::FailingSink>()});
  log->Info("still delivered");
  EXPECT_NE(ReadAll(DayFile()).find("still delivered"), std::string::npos);
  EXPECT_NE(collector.Receive().find("still delivered"), std::string::npos);
}

// Eight threads each log 300 Debug lines carrying 100 + 37·t copies of one letter, for example 359
// 'h's for thread 7. Every file line must parse as six members, and each thread's i values must
// arrive as 0, 1, 2, … without gaps, so a torn or interleaved line fails the test.
TEST_F(LoggerTest, ConcurrentLinesStayWhole) {
  cfg_.Level = "debug";
  auto log = New(cfg_, TestHooks());
  constexpr int kThreads = 8;
  constexpr int kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&log, t] {
      const std::string text(100 + t * 37, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i)
        log->Debug("line", {{"thread", t}, {"i", i}, {"text", text}});
    });
  }
  for (auto& thread : threads) thread.join();
  const std::string file = ReadAll(DayFile());
  std::string from_stderr;
  for (const std::string& line : stderr_->Lines()) from_stderr += line;
  EXPECT_EQ(file, from_stderr);  // same lines in the same order
  std::vector<int> next(kThreads, 0);
  size_t start = 0;
  while (start < file.size()) {
    const size_t end = file.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    auto parsed = json::Parse(std::string_view(file).substr(start, end - start));
    ASSERT_TRUE(parsed.ok());
    const auto& members = parsed->members;
    ASSERT_EQ(members.size(), 6u);
    const auto t = static_cast<size_t>(members[3].second.integer);
    EXPECT_EQ(members[4].second.integer, next[t]++);
    EXPECT_EQ(members[5].second.text.size(), 100 + t * 37);
    start = end + 1;
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
}

TEST_F(LoggerTest, CloseReleasesTheFileAndALaterLineReopensIt) {
  auto log = New(cfg_, TestHooks());
  log->Info("one");
  // A second Close must be harmless.
  Close();
  Close();
  // Closed: the file can be renamed away (Windows refuses while it is open).
  const std::string moved = DayFile() + ".old";
  ASSERT_TRUE(platform::Rename(DayFile(), moved));
  log->Info("two");
  EXPECT_NE(ReadAll(moved).find("\"msg\":\"one\""), std::string::npos);
  EXPECT_NE(ReadAll(DayFile()).find("\"msg\":\"two\""), std::string::npos);
}

TEST_F(LoggerTest, ConsoleWritesTextLinesFromInfoUp) {
  // The console logger writes text lines, not JSON, and drops Debug.
  auto log = NewConsole(TestHooks());
  log->Debug("hidden");
  log->Info("loaded users", {{"count", 3}});
  std::string time;
  platform::AppendRFC3339(time, platform::LocalCivil(clock_.now->load()),
                          platform::Fraction::Millis);
  EXPECT_EQ(stderr_->Lines(), std::vector<std::string>{
                                  "time=" + time + " level=INFO msg=\"loaded users\" count=3\n"});
}

}  // namespace
}  // namespace tollvane::logging
