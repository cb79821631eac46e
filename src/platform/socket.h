// TCP and UDP client connections with time-outs, a small TCP listener and
// UDP receiver (enough for loopback peers and collectors), and the host name.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tollvane::net {

// A TCP end point as the log lines show it: {"IP":...,"Port":...,"Zone":...}.
struct TCPAddr {
  std::string IP;
  int Port = 0;
  std::string Zone;  // IPv6 scope, empty otherwise
};

using Millis = std::chrono::milliseconds;
// Set from another thread to abandon a wait early; waits look at it at least
// every 50 milliseconds.
using StopFlag = std::atomic<bool>;

class Listener;

// An open socket: a TCP connection or a connected or bound UDP socket.
// Move-only; the socket is closed when the object goes.
class Conn {
 public:
  Conn() = default;
  ~Conn();
  Conn(Conn&& other) noexcept;
  Conn& operator=(Conn&& other) noexcept;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  bool IsOpen() const;
  // Sends all of `data` (one datagram on UDP) or fails, also when the
  // time-out passes first or `stop` is set.
  Status Write(std::string_view data, Millis timeout, const StopFlag* stop = nullptr);
  // Receives what is there (one datagram on UDP), waiting up to `timeout`;
  // 0 bytes means the peer closed a TCP stream.
  Result<size_t> Read(char* buf, size_t size, Millis timeout);
  // Local port of the socket (the one the system picked for port 0).
  int LocalPort() const;
  Status Close();

 private:
  friend Result<Conn> Dial(std::string_view, std::string_view, Millis, const StopFlag*);
  friend Result<Conn> ListenUDP(std::string_view);
  friend Result<Listener> ListenTCP(std::string_view, int);
  friend class Listener;
  explicit Conn(uintptr_t handle) : handle_(handle) {}

  static constexpr uintptr_t kNone = ~uintptr_t{0};
  uintptr_t handle_ = kNone;
};

// Connects over "tcp" or "udp" to "host:port" within `timeout`, trying each
// address the host name resolves to.
Result<Conn> Dial(std::string_view network, std::string_view address, Millis timeout,
                  const StopFlag* stop = nullptr);

// A UDP socket bound to "host:port" (port 0 picks a free one), for receiving.
Result<Conn> ListenUDP(std::string_view address);

class Listener {
 public:
  Listener() = default;
  Listener(Listener&&) noexcept = default;
  Listener& operator=(Listener&&) noexcept = default;

  // The next connection, waiting up to `timeout`.
  Result<Conn> Accept(Millis timeout);
  int LocalPort() const { return socket_.LocalPort(); }
  Status Close() { return socket_.Close(); }

 private:
  friend Result<Listener> ListenTCP(std::string_view, int);
  Conn socket_;
};

// A TCP listener on "host:port" (port 0 picks a free one) with room for
// `backlog` connections that are not yet accepted.
Result<Listener> ListenTCP(std::string_view address, int backlog = 128);

// The machine's host name.
Result<std::string> Hostname();

}  // namespace tollvane::net
