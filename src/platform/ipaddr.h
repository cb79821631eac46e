// IP addresses as values: parsing a text for comparison.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tollvane::net {

// An IP address in its 16-byte IPv6 form. IPv4 addresses are held
// IPv4-mapped (::ffff:a.b.c.d), so both spellings of one address compare
// equal.
using IPBytes = std::array<uint8_t, 16>;

// Parses an IPv4 dotted quad or an IPv6 text (no brackets, no zone).
std::optional<IPBytes> ParseIP(std::string_view text);

}  // namespace tollvane::net
