// Small text helpers used in messages.
#pragma once

#include <string>
#include <string_view>

namespace tollvane {

// A double-quoted text with backslash escapes for quotes, backslashes and
// control characters (the %q of the messages).
std::string Quote(std::string_view s);

// The text padded with blanks on the right to `width` characters (bytes);
// a longer text is kept whole (the %-20s of the messages).
std::string PadRight(std::string_view s, size_t width);

}  // namespace tollvane
