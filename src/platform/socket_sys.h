// The few socket calls that differ between Winsock and POSIX; socket.cpp
// builds the portable connection logic on them.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

namespace tollvane::net::sys {

#ifdef _WIN32
using Handle = SOCKET;
#else
using Handle = int;
#endif

// Prepares the socket library once per process.
void Startup();
int LastError();
bool IsValid(Handle h);
bool SetNonBlocking(Handle h);
// Options a listening socket needs before bind.
void PrepareListener(Handle h);
int CloseSocket(Handle h);
// True when a non-blocking connect is under way or an operation would block.
bool IsInProgress(int code);
bool IsWouldBlock(int code);
// Waits until the socket is readable (or writable, or a pending connect has
// finished either way): 1 ready, 0 timed out, -1 failed.
int WaitReady(Handle h, bool for_write, int timeout_ms);
// send/recv without raising signals; -1 on failure.
long SendSome(Handle h, const char* data, size_t size);
long RecvSome(Handle h, char* buf, size_t size);
// Text of a getaddrinfo result code.
std::string ResolveErrorText(int code);

}  // namespace tollvane::net::sys
