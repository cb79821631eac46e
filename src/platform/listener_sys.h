// The socket calls of the server listener that differ between Winsock and
// POSIX; tcp_listener.cpp builds on them and on socket_sys.h.
#pragma once

#include <cstdint>
#include <string>

#include "platform/socket_sys.h"

namespace tollvane::net::sys {

// A TCP socket that child processes do not inherit.
Handle OpenStreamSocket(int family);
// accept() whose socket child processes do not inherit.
Handle AcceptStream(Handle listener, sockaddr_storage* peer, socklen_t* len);
// Sends small packets at once instead of waiting for the acknowledgement of
// the previous one (Nagle's algorithm off).
void SetNoDelay(Handle h);
// Sends the end of the stream; reading stays possible.
void ShutdownSend(Handle h);
// Failures of accept() that concern one aborted connection, not the listener.
bool IsTransientAcceptError(int code);
// Waits without time limit until `a` or `b` is readable: bit 1 set when `a`
// is, bit 2 when `b` is; -1 on failure.
int WaitReadable(Handle a, Handle b);
// The interface name of an IPv6 scope (the number when it has no name).
std::string ZoneName(uint32_t scope_id);

}  // namespace tollvane::net::sys
