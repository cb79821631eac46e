// The syslog sink: each line goes to a collector as an RFC 3164 message over
// UDP or TCP. Lines are queued and sent by a background thread, so a slow or
// unreachable collector never holds up the code that logs; a message that
// cannot be delivered is dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "config/config.h"
#include "logging/logging.h"
#include "platform/socket.h"

namespace tollvane::logging {

// Syslog severity of a JSON line, from its level member.
int severity(std::string_view line);

class SyslogWriter : public Sink {
 public:
  // Messages waiting for the sender beyond this many are dropped.
  static constexpr size_t kQueueLimit = 4096;

  SyslogWriter(std::string network, std::string addr, int facility, std::string tag,
               std::string host, Clock clock);
  ~SyslogWriter() override;

  // Queues "<PRI>Mmm dd hh:mm:ss HOST TAG: line\n" and reports success.
  Status Write(std::string_view line) override;
  // Gives queued messages a short time to go out, then stops the sender
  // and closes the connection. A later Write starts over.
  Status Close();

  const std::string& network() const { return network_; }
  int facility() const { return facility_; }
  const std::string& tag() const { return tag_; }
  const std::string& host() const { return host_; }

 private:
  void sendLoop();
  // Sends one message, connecting first when needed; on failure the message
  // is lost and the connection is dropped so the next message reconnects.
  void deliver(net::Conn& conn, const std::string& message);

  const std::string network_;
  const std::string addr_;
  const int facility_;
  const std::string tag_;
  const std::string host_;
  const Clock clock_;

  std::mutex mu_;
  std::condition_variable wake_;  // a message was queued, or stop_ was set
  std::condition_variable idle_;  // the queue ran empty
  std::deque<std::string> queue_;
  bool sending_ = false;
  net::StopFlag stop_{false};
  std::thread sender_;
  Status close_result_;
};

// Protocol "tcp" (any letter case) or else UDP, facility 0-23 or else 16,
// tag "tollvane" when empty, and the machine's host name ("tollvane" when
// unknown). Opens no connection.
std::shared_ptr<SyslogWriter> newSyslogWriter(const config::SyslogConfig& cfg, Clock clock);

}  // namespace tollvane::logging
