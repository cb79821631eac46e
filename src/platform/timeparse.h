// Reading RFC 3339 time stamps back into calendar times.
#pragma once

#include <string_view>

#include "platform/result.h"
#include "platform/timefmt.h"

namespace tollvane::platform {

// Parses "2026-08-11T09:05:03.1234567+09:00" (fraction optional, "Z" for
// UTC), keeping the written offset so that the text can be reproduced.
Result<CivilTime> ParseRFC3339(std::string_view text);

// The same instant? (Calendar times at different offsets may be.)
bool SameInstant(const CivilTime& a, const CivilTime& b);

}  // namespace tollvane::platform
