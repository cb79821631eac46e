// The SSH settings every connection runs with, and the password check that
// is the only way into the server.
#pragma once

#include <libssh/server.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "auth/store.h"
#include "config/config.h"
#include "logging/logging.h"
#include "platform/result.h"
#include "platform/socket.h"
#include "ratelimit/limiter.h"

namespace tollvane::server {

// The identification line is "SSH-2.0-" followed by this.
inline constexpr char kSoftwareVersion[] = "Tollvane";

// What the password check learns about a connection.
struct ConnMetadata {
  std::string user;     // the login name as the client sent it
  net::TCPAddr remote;  // the client's address
};

// One password attempt: success, or the refusal ("authentication failed").
using PasswordCallback = std::function<Status(const ConnMetadata& meta, std::string_view password)>;

struct SshBindFree {
  void operator()(ssh_bind bind) const { ssh_bind_free(bind); }
};
using UniqueSshBind = std::unique_ptr<std::remove_pointer_t<ssh_bind>, SshBindFree>;

struct SSHConfig {
  PasswordCallback passwordCallback;
  int maxAuthTries = 3;
  // libssh's template for every connection: identification string,
  // algorithm lists and host keys (Ed25519, then RSA).
  UniqueSshBind bind;
  // Set when a configured algorithm list names nothing the transport
  // implements: with nothing to offer in that slot, every handshake fails
  // with this text.
  std::string algorithmError;
};

// Builds the settings; "failed to load host keys: ..." when a key cannot be
// loaded or generated.
Result<SSHConfig> buildSSHConfig(const config::Config& cfg, auth::Store& store,
                                 ratelimit::Limiter& limiter,
                                 std::shared_ptr<logging::Logger> logger);

// The password check: rate limiter, then the store, then the account's
// allow list. Safe to call for many connections at once.
PasswordCallback makePasswordCallback(ratelimit::Limiter& limiter,
                                      std::shared_ptr<logging::Logger> logger, auth::Store& store);

// True when `ip` equals an entry as text or as an address (an IPv4 address
// and its IPv4-mapped IPv6 form are one address). No ranges, no names.
bool ipWhitelisted(const std::vector<std::string>& allowed, const std::string& ip);

// The client address text used as the rate-limiter key, in the allow-list
// check and in log lines: the host part of the address ("" when absent).
std::string extractIP(const net::TCPAddr* addr);

}  // namespace tollvane::server
