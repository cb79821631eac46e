/*
 * Formats each log line as an RFC 3164 syslog message and queues it for a background sender
 * thread, which delivers it over UDP or TCP. Write builds the message without the lock, appends it
 * to a bounded queue under mu_, starts the sender on first use and signals wake_. sendLoop sends
 * one message at a time with the lock released and signals idle_ once the queue is empty. Close
 * waits briefly on idle_, sets stop_, discards what is left, joins the thread and returns the
 * connection's close status.
 */
#include "logging/syslog_writer.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <system_error>
#include <utility>

#include "platform/timefmt.h"

namespace tollvane::logging {
namespace {

constexpr net::Millis kConnectTimeout{3000};
constexpr net::Millis kWriteTimeout{3000};
constexpr std::chrono::seconds kCloseFlushTime{1};
constexpr int kDefaultFacility = 16;
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Always writes two characters for a value from 0 to 99. Below 10, `pad` takes the tens place: 7
// with ' ' gives " 7", and with '0' gives "07".
void AppendTwoDigits(std::string& out, int value, char pad) {
  out.push_back(value < 10 ? pad : static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// "Aug 11 09:05:03", "Aug  1 09:05:03".
void AppendStamp(std::string& out, const platform::CivilTime& t) {
  out += kMonths[t.month - 1];
  out.push_back(' ');
  AppendTwoDigits(out, t.day, ' ');
  out.push_back(' ');
  AppendTwoDigits(out, t.hour, '0');
  out.push_back(':');
  AppendTwoDigits(out, t.minute, '0');
  out.push_back(':');
  AppendTwoDigits(out, t.second, '0');
}

}  // namespace

// Matches the exact JSON text of the level member, testing ERROR, then WARN, then DEBUG, so the
// first match in that order wins. Any other or missing level gives 6.
int severity(std::string_view line) {
  if (line.find(R"("level":"ERROR")") != std::string_view::npos) return 3;
  if (line.find(R"("level":"WARN")") != std::string_view::npos) return 4;
  if (line.find(R"("level":"DEBUG")") != std::string_view::npos) return 7;
  return 6;
}

SyslogWriter::SyslogWriter(std::string network, std::string addr, int facility, std::string tag,
                           std::string host, Clock clock)
    : network_(std::move(network)),
      addr_(std::move(addr)),
      facility_(facility),
      tag_(std::move(tag)),
      host_(std::move(host)),
      clock_(std::move(clock)) {}

SyslogWriter::~SyslogWriter() { (void)Close(); }

// Trailing CR and LF characters are stripped first, so the message ends with exactly the one
// newline added below. The message is formatted before the lock is taken.
Status SyslogWriter::Write(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string message;
  message.reserve(line.size() + host_.size() + tag_.size() + 32);
  message.push_back('<');
  // PRI is facility times 8 plus severity: facility 16 with an ERROR line gives <131>.
  message += std::to_string(facility_ * 8 + severity(line));
  message.push_back('>');
  AppendStamp(message, platform::LocalCivil(clock_()));
  message.append(" ").append(host_).append(" ").append(tag_).append(": ").append(line);
  message.push_back('\n');

  std::lock_guard lock(mu_);
  // A full queue drops the message and still reports success, so logging never waits on the
  // collector.
  if (queue_.size() >= kQueueLimit) return {};
  queue_.push_back(std::move(message));
  // While a Close is stopping the sender, the message waits for the next one.
  if (!sender_.joinable() && !stop_) {
    try {
      sender_ = std::thread(&SyslogWriter::sendLoop, this);
    } catch (const std::system_error&) {
      // No thread now: the message stays queued for the next Write's try.
    }
  }
  wake_.notify_one();
  return {};
}

void SyslogWriter::deliver(net::Conn& conn, const std::string& message) {
  if (!conn.IsOpen()) {
    auto dialed = net::Dial(network_, addr_, kConnectTimeout, &stop_);
    if (!dialed) return;
    conn = std::move(*dialed);
  }
  if (!conn.Write(message, kWriteTimeout, &stop_)) (void)conn.Close();
}

// Runs on the sender thread. `conn` is local to it and is reused for every message until the loop
// ends.
void SyslogWriter::sendLoop() {
  net::Conn conn;
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
    if (stop_) break;
    const std::string message = std::move(queue_.front());
    queue_.pop_front();
    // sending_ tells Close that a message is still in flight after the queue has emptied.
    sending_ = true;
    // The lock is released for the network send, so Write can keep queueing meanwhile.
    lock.unlock();
    deliver(conn, message);
    lock.lock();
    sending_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  // The connection is closed without the lock held. Its status is left in close_result_ for Close
  // to return.
  lock.unlock();
  Status closed = conn.Close();
  lock.lock();
  close_result_ = std::move(closed);
}

Status SyslogWriter::Close() {
  std::unique_lock lock(mu_);
  if (!sender_.joinable()) return {};
  // Waits at most kCloseFlushTime (one second) for the queue to drain and the current send to
  // finish. Whatever is still queued after that is cleared below.
  idle_.wait_for(lock, kCloseFlushTime, [&] { return queue_.empty() && !sending_; });
  stop_ = true;
  queue_.clear();
  wake_.notify_all();
  // The thread is moved out and joined with the lock released, because sendLoop must lock mu_
  // again to leave its wait and to store close_result_.
  std::thread sender = std::move(sender_);
  lock.unlock();
  sender.join();
  lock.lock();
  stop_ = false;
  return std::exchange(close_result_, Status{});
}

std::shared_ptr<SyslogWriter> newSyslogWriter(const config::SyslogConfig& cfg, Clock clock) {
  std::string host;
  if (auto name = net::Hostname(); name.ok()) host = *name;
  if (host.empty()) host = "tollvane";
  std::string protocol = cfg.Protocol;
  std::transform(protocol.begin(), protocol.end(), protocol.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // A facility outside 0-23, such as 24 or -1, falls back to kDefaultFacility.
  const int facility =
      cfg.Facility >= 0 && cfg.Facility <= 23 ? static_cast<int>(cfg.Facility) : kDefaultFacility;
  return std::make_shared<SyslogWriter>(protocol == "tcp" ? "tcp" : "udp", cfg.Address, facility,
                                        cfg.Tag.empty() ? "tollvane" : cfg.Tag, std::move(host),
                                        std::move(clock));
}

}  // namespace tollvane::logging
