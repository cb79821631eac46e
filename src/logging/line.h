// The two line formats of a record: a JSON object, and key=value text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "logging/logging.h"

namespace tollvane::logging {

// {"time":...,"level":...,"msg":...,<attributes>}\n with the local time as
// RFC 3339 and a trimmed fraction of a second.
void AppendJSONLine(std::string& out, int64_t unix_nano, Level level, std::string_view msg,
                    Attrs attrs);
// time=... level=... msg=... <key=value>...\n with a three-digit fraction;
// values are quoted only when they need it.
void AppendTextLine(std::string& out, int64_t unix_nano, Level level, std::string_view msg,
                    Attrs attrs);

}  // namespace tollvane::logging
