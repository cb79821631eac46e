// Small text helpers used in messages.
#pragma once

#include <string>
#include <string_view>

namespace tollvane {

// A double-quoted text with backslash escapes for quotes, backslashes and
// control characters (the %q of the messages).
std::string Quote(std::string_view s);

}  // namespace tollvane
