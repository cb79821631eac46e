// UTF-8 decoding shared by the text escapers.
#pragma once

#include <cstddef>
#include <string_view>

namespace tollvane::utf8 {

// Decodes the sequence at s[i] into `rune` and returns its length, or 0 when
// the bytes there are not valid UTF-8 (overlong forms and surrogates
// included).
size_t DecodeRune(std::string_view s, size_t i, char32_t& rune);

}  // namespace tollvane::utf8
