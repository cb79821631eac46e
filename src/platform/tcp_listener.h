// The listening side of a TCP server: a listener whose Accept a Close from
// another thread ends at once, and accepted connections ready to be handed
// to code that drives the socket itself (the SSH transport).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/result.h"
#include "platform/socket.h"
#include "platform/waker.h"

namespace tollvane::net {

// An accepted TCP connection: a non-blocking socket with Nagle's algorithm
// off, and the client's address (an IPv4 client of a dual-stack listener in
// plain IPv4 form). Closes the socket unless it was released.
class AcceptedConn {
 public:
  AcceptedConn() = default;
  AcceptedConn(uintptr_t socket, TCPAddr remote) : socket_(socket), remote_(std::move(remote)) {}
  ~AcceptedConn() { Close(); }
  AcceptedConn(AcceptedConn&& other) noexcept;
  AcceptedConn& operator=(AcceptedConn&& other) noexcept;
  AcceptedConn(const AcceptedConn&) = delete;
  AcceptedConn& operator=(const AcceptedConn&) = delete;

  const TCPAddr& Remote() const { return remote_; }
  uintptr_t Handle() const { return socket_; }
  // Hands the socket over; the caller closes it from now on.
  uintptr_t Release();
  void Close();

  static constexpr uintptr_t kNone = ~uintptr_t{0};

 private:
  uintptr_t socket_ = kNone;
  TCPAddr remote_;
};

// Ends a connection without a reset: stops sending, reads and drops what the
// peer still sends until it closes its side or `limit` passes, then closes
// the socket. (Closing with unread input would reset the connection, and a
// reset can destroy data the peer has received but not yet read.)
void CloseGracefully(uintptr_t socket, Millis limit);

class TCPListener {
 public:
  // Listens on "host:port" (port 0 picks a free one). An empty host or "::"
  // listens on every IPv6 and IPv4 address at once; a port in use is an
  // error on every system (never shared, never taken over).
  static Result<std::unique_ptr<TCPListener>> Listen(std::string_view address, int backlog = 128);
  ~TCPListener();
  TCPListener(const TCPListener&) = delete;
  TCPListener& operator=(const TCPListener&) = delete;

  // Waits for the next connection. Fails once Close has been called, and
  // Closed() then tells this apart from other accept failures.
  Result<AcceptedConn> Accept();
  // Ends a waiting or later Accept; the socket itself is closed by the
  // destructor. Safe from any thread.
  void Close();
  bool Closed() const { return closed_.load(); }
  // The bound address, with the port the system picked for port 0.
  const TCPAddr& Addr() const { return addr_; }

 private:
  TCPListener(uintptr_t socket, std::unique_ptr<Waker> waker, TCPAddr addr)
      : socket_(socket), waker_(std::move(waker)), addr_(std::move(addr)) {}

  const uintptr_t socket_;
  const std::unique_ptr<Waker> waker_;
  const TCPAddr addr_;
  std::atomic<bool> closed_{false};
};

}  // namespace tollvane::net
