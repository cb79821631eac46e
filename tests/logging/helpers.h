// Shared pieces of the logging tests: a settable clock, sinks that capture or
// fail, file reading, and real syslog collectors on the loopback interface.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/logging.h"
#include "platform/platform.h"
#include "platform/socket.h"

namespace tollvane::logging::testing {

using namespace std::chrono_literals;

// The instant at which the machine's local time reads the given date and
// time (outside daylight-saving jumps).
inline int64_t LocalInstant(int y, unsigned mo, unsigned d, int h, int mi, int s, int ns = 0) {
  using namespace std::chrono;
  const int64_t civil =
      sys_seconds(sys_days(year(y) / month(mo) / day(d))).time_since_epoch().count() + h * 3600 +
      mi * 60 + s;
  int64_t unix_seconds = civil - platform::LocalOffsetSeconds(civil);
  unix_seconds = civil - platform::LocalOffsetSeconds(unix_seconds);
  return unix_seconds * 1000000000 + ns;
}

struct ManualClock {
  std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(0);
  void Set(int64_t unix_nano) { now->store(unix_nano); }
  Clock AsClock() const {
    return [now = now] { return now->load(); };
  }
};

class CaptureSink : public Sink {
 public:
  Status Write(std::string_view line) override {
    std::lock_guard lock(mu_);
    lines_.emplace_back(line);
    return {};
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class FailingSink : public Sink {
 public:
  Status Write(std::string_view) override { return MakeError("write: broken pipe"); }
};

inline std::string ReadAll(const std::string& path) {
  auto data = platform::ReadFile(path);
  return data.ok() ? *data : std::string();
}

inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The host name a syslog message carries.
inline std::string SyslogHost() {
  auto name = net::Hostname();
  return name.ok() && !name->empty() ? *name : "tollvane";
}

class UdpCollector {
 public:
  UdpCollector() {
    auto sock = net::ListenUDP("127.0.0.1:0");
    EXPECT_TRUE(sock.ok()) << sock.error().message;
    if (sock.ok()) sock_ = std::move(*sock);
  }
  std::string Address() const { return "127.0.0.1:" + std::to_string(sock_.LocalPort()); }
  // One datagram, or "" when none comes in time.
  std::string Receive() {
    std::string buf(65536, '\0');
    auto n = sock_.Read(buf.data(), buf.size(), 20s);
    return n.ok() ? buf.substr(0, *n) : std::string();
  }

 private:
  net::Conn sock_;
};

// Accepts one connection at a time and splits its stream into messages.
class TcpCollector {
 public:
  explicit TcpCollector(int port = 0, int backlog = 128) {
    auto listener = net::ListenTCP("127.0.0.1:" + std::to_string(port), backlog);
    EXPECT_TRUE(listener.ok()) << listener.error().message;
    if (listener.ok()) listener_ = std::move(*listener);
  }
  int Port() const { return listener_.LocalPort(); }
  std::string Address() const { return "127.0.0.1:" + std::to_string(Port()); }

  // The next message up to and including its line feed, or "" when none
  // comes within `limit`.
  std::string ReadMessage(std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string message = pending_.substr(0, end + 1);
        pending_.erase(0, end + 1);
        return message;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      if (!conn_.IsOpen()) {
        auto accepted = listener_.Accept(left);
        if (!accepted) return "";
        conn_ = std::move(*accepted);
        continue;
      }
      char buf[65536];
      auto n = conn_.Read(buf, sizeof buf, left);
      if (!n.ok() || *n == 0) {
        (void)conn_.Close();  // the sender hung up; wait for its next connection
        continue;
      }
      pending_.append(buf, *n);
    }
  }
  // Accepts the next connection and closes it at once.
  void DropNextConnection() {
    auto accepted = listener_.Accept(20s);
    EXPECT_TRUE(accepted.ok());
  }
  // Drops the connection and stops listening, like a collector going down.
  void Stop() {
    (void)conn_.Close();
    (void)listener_.Close();
    pending_.clear();
  }

 private:
  net::Listener listener_;
  net::Conn conn_;
  std::string pending_;
};

}  // namespace tollvane::logging::testing
