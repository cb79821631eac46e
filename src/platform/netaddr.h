// Pure address-text helpers shared by the configuration and the network code.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace tollvane::net {

struct HostPort {
  std::string host;
  std::string port;
};

// Splits "host:port", "[v6]:port" or ":port"; the host of a bracketed form
// comes without brackets.
Result<HostPort> SplitHostPort(std::string_view hostport);
// The inverse: brackets around a host that contains a colon.
std::string JoinHostPort(std::string_view host, std::string_view port);

}  // namespace tollvane::net
