/*
 * Tests the syslog path: severity read from a JSON line, how newSyslogWriter settles its settings,
 * and delivery over UDP and TCP through a full Logger. SyslogTest builds loggers with New, so each
 * line also reaches a day file and a capturing stderr sink. Those captured lines are exactly what
 * the collectors must receive. Message rebuilds the wire form with priority = facility × 8 +
 * severity, for example 16 × 8 + 6 = 134 for INFO.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "helpers.h"
#include "logging/logging.h"
#include "logging/syslog_writer.h"
#include "platform/paths.h"
#include "testutil/temp_dir.h"

namespace tollvane::logging {
namespace {

using testing::CaptureSink;
using testing::LocalInstant;
using testing::ReadAll;
using testing::SyslogHost;
using testing::TcpCollector;
using testing::UdpCollector;
using testing::WaitFor;

// Severity comes from the level member only, so a msg containing "level":"ERROR" still gives
// INFO's 6.
TEST(Severity, FollowsTheLevelMember) {
  const struct {
    const char* line;
    int severity;
  } cases[] = {
      {R"({"time":"t","level":"ERROR","msg":"m"})", 3},
      {R"({"time":"t","level":"WARN","msg":"m"})", 4},
      {R"({"time":"t","level":"DEBUG","msg":"m"})", 7},
      {R"({"time":"t","level":"INFO","msg":"m"})", 6},
      {R"({"time":"t","level":"INFO","msg":"\"level\":\"ERROR\""})", 6},
  };
  for (const auto& c : cases) EXPECT_EQ(severity(c.line), c.severity) << c.line;
}

// Protocol names match regardless of case, and empty or unknown names such as tls fall back to
// udp. A facility outside 0 to 23 becomes 16, an empty tag becomes tollvane, and the host always
// equals SyslogHost().
TEST(NewSyslogWriter, SettlesProtocolFacilityTagAndHost) {
  const struct {
    const char* protocol;
    int64_t facility;
    const char* tag;
    const char* network;
    int used_facility;
    const char* used_tag;
  } cases[] = {
      {"udp", 16, "tollvane", "udp", 16, "tollvane"},
      {"TCP", 0, "sftp", "tcp", 0, "sftp"},
      {"tcp", 23, "", "tcp", 23, "tollvane"},
      {"", 24, "x", "udp", 16, "x"},
      {"UDP", -1, "x", "udp", 16, "x"},
      {"tls", 4, "x", "udp", 4, "x"},
  };
  for (const auto& c : cases) {
    config::SyslogConfig cfg;
    cfg.Enabled = true;
    cfg.Address = "127.0.0.1:514";
    cfg.Protocol = c.protocol;
    cfg.Facility = c.facility;
    cfg.Tag = c.tag;
    auto writer = newSyslogWriter(cfg, [] { return int64_t{0}; });
    EXPECT_EQ(writer->network(), c.network) << c.protocol;
    EXPECT_EQ(writer->facility(), c.used_facility) << c.facility;
    EXPECT_EQ(writer->tag(), c.used_tag);
    EXPECT_EQ(writer->host(), SyslogHost());
    EXPECT_FALSE(writer->host().empty());
  }
}

class SyslogTest : public ::testing::Test {
 protected:
  SyslogTest() {
    cfg_.FilePath = path::Join({tmp_.str(), "tollvane.log"});
    cfg_.Syslog.Enabled = true;
  }
  ~SyslogTest() override { Close(); }

  std::shared_ptr<Logger> Make(const std::string& protocol, const std::string& address) {
    cfg_.Syslog.Protocol = protocol;
    cfg_.Syslog.Address = address;
    return New(cfg_, Hooks{clock_.AsClock(), stderr_});
  }
  // The message a JSON line becomes, with the clock's time and this host.
  static std::string Message(int priority, const std::string& stamp, const std::string& line) {
    return "<" + std::to_string(priority) + ">" + stamp + " " + SyslogHost() + " tollvane: " + line;
  }
  std::string DayFile() const { return path::Join({tmp_.str(), "2026", "08", "2026-08-11.log"}); }

  tollvane::testing::TempDir tmp_;
  testing::ManualClock clock_;
  std::shared_ptr<CaptureSink> stderr_ = std::make_shared<CaptureSink>();
  config::LogConfig cfg_;
};

// 134, 131, 134 and 132 are 128 plus severities 6, 3, 6 and 4. The third line shows that level
// text inside msg or an attribute does not change the priority. A one-digit day is padded with a
// space.
TEST_F(SyslogTest, UdpDatagramPerLineWithPriorityFromTheLevel) {
  UdpCollector collector;
  clock_.Set(LocalInstant(2026, 8, 1, 9, 5, 3, 250000000));
  auto log = Make("", collector.Address());
  log->Info("user added", {{"username", "alice"}});
  log->Error("server error", {{"err", "disk full"}});
  log->Info(R"(text with "level":"ERROR" inside)", {{"note", R"("level":"WARN")"}});
  log->Warn("operation denied");
  const auto lines = stderr_->Lines();
  ASSERT_EQ(lines.size(), 4u);
  const int priorities[] = {134, 131, 134, 132};
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(collector.Receive(), Message(priorities[i], "Aug  1 09:05:03", lines[i]));
  }
}

TEST_F(SyslogTest, TcpStreamCarriesTheMessagesInOrder) {
  TcpCollector collector;
  clock_.Set(LocalInstant(2026, 8, 11, 19, 0, 9));
  cfg_.Syslog.Facility = 24;  // out of range: local0
  auto log = Make("TCP", collector.Address());
  for (int i = 0; i < 50; ++i) log->Info("tick", {{"i", i}});
  log->Error("accept error", {{"err", "closed"}});
  const auto lines = stderr_->Lines();
  ASSERT_EQ(lines.size(), 51u);
  for (size_t i = 0; i < lines.size(); ++i) {
    // Each of the 50 INFO lines carries 134 and the final ERROR carries 131, read back in the
    // order they were written.
    ASSERT_EQ(collector.ReadMessage(), Message(i < 50 ? 134 : 131, "Aug 11 19:00:09", lines[i]));
  }
}

// Messages still queued when Close is called all reach the collector, in order.
TEST_F(SyslogTest, CloseSendsWhatIsQueuedFirst) {
  TcpCollector collector;
  auto log = Make("tcp", collector.Address());
  for (int i = 0; i < 200; ++i) log->Info("queued", {{"i", i}});
  Close();
  for (int i = 0; i < 200; ++i) {
    ASSERT_NE(collector.ReadMessage().find("\"i\":" + std::to_string(i) + "}"), std::string::npos);
  }
}

// The scoped collector is destroyed at once, leaving nothing listening on its port. Both loggers
// share one day file, so 20 lines per protocol give 40 there and 40 on stderr even though every
// syslog send fails.
TEST_F(SyslogTest, CollectorThatIsDownCostsOnlyTheMessages) {
  int closed_port;
  {
    TcpCollector gone;
    closed_port = gone.Port();
  }
  clock_.Set(LocalInstant(2026, 8, 11, 12, 0, 0));
  for (const char* protocol : {"tcp", "udp"}) {
    auto log = Make(protocol, "127.0.0.1:" + std::to_string(closed_port));
    for (int i = 0; i < 20; ++i) log->Info("kept", {{"i", i}});
    Close();
  }
  const std::string file = ReadAll(DayFile());
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 40);
  EXPECT_EQ(stderr_->Lines().size(), 40u);
}

TEST_F(SyslogTest, UnreachableCollectorQueuesAndDropsTheNewest) {
  // A listener whose backlog is full drops further connection requests, so
  // the sender's connect hangs as with an unreachable host.
  TcpCollector collector(0, 0);
  // This connection takes the backlog's room, so the writer's own connect stalls.
  auto filler = net::Dial("tcp", collector.Address(), std::chrono::seconds(3));
  ASSERT_TRUE(filler.ok());
  auto log = Make("tcp", collector.Address());
  // 50 more lines than the queue holds are logged while the connect hangs, and stderr still gets
  // every one.
  const int total = static_cast<int>(SyslogWriter::kQueueLimit) + 50;
  for (int i = 0; i < total; ++i) log->Info("burst", {{"i", i}});
  EXPECT_EQ(stderr_->Lines().size(), static_cast<size_t>(total));
  // Room in the backlog again: the retried connect gets through.
  collector.DropNextConnection();
  std::string first = collector.ReadMessage();
  ASSERT_FALSE(first.empty());
  const std::string first_index = first.substr(first.rfind("\"i\":") + 4);
  int expected = std::stoi(first_index);
  EXPECT_LE(expected, 1);  // the message in flight may be lost with its connect
  int received = 1;
  for (std::string message = collector.ReadMessage(std::chrono::seconds(3)); !message.empty();
       message = collector.ReadMessage(std::chrono::seconds(3))) {
    ++expected;
    ASSERT_NE(message.find("\"i\":" + std::to_string(expected) + "}"), std::string::npos);
    ++received;
  }
  // After the first message, indexes must follow one by one, and at least kQueueLimit - 1 messages
  // must arrive. The last index can be no higher than kQueueLimit, so the newest lines were
  // dropped rather than the oldest.
  EXPECT_GE(received, static_cast<int>(SyslogWriter::kQueueLimit) - 1);
  EXPECT_LE(expected, static_cast<int>(SyslogWriter::kQueueLimit));  // the newest were dropped
}

TEST_F(SyslogTest, RestartedCollectorGetsTheLinesAfterTheLostOnes) {
  auto collector = std::make_unique<TcpCollector>();
  const int port = collector->Port();
  auto log = Make("tcp", collector->Address());
  log->Info("before", {{"i", 0}});
  ASSERT_NE(collector->ReadMessage().find("\"msg\":\"before\""), std::string::npos);

  // The new collector listens on the same port, so the writer's old connection is dead but the
  // address still answers.
  collector->Stop();
  collector = std::make_unique<TcpCollector>(port);
  ASSERT_EQ(collector->Port(), port);
  // The old connection is dead; the message written into it is lost and the
  // failed write makes the sender connect anew.
  int sent = 0;
  std::string got;
  // Each try sends one more numbered line and waits up to 200 ms for any message to arrive.
  ASSERT_TRUE(WaitFor([&] {
    log->Info("after", {{"i", ++sent}});
    got = collector->ReadMessage(std::chrono::milliseconds(200));
    return !got.empty();
  }));
  EXPECT_LE(sent, 10);
  const int first = std::stoi(got.substr(got.rfind("\"i\":") + 4));
  EXPECT_GE(first, 2);  // at least the first message after the restart is lost
  // Every line after the first one received must follow in order, and one more line after the loop
  // shows the new connection keeps working.
  for (int i = first + 1; i <= sent; ++i) {
    ASSERT_NE(collector->ReadMessage().find("\"i\":" + std::to_string(i) + "}"), std::string::npos);
  }
  log->Info("after", {{"i", sent + 1}});
  EXPECT_NE(collector->ReadMessage().find("\"i\":" + std::to_string(sent + 1) + "}"),
            std::string::npos);
}

}  // namespace
}  // namespace tollvane::logging
