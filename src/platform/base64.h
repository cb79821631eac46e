// Base64 of RFC 4648 with the standard alphabet.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace tollvane::platform {

// With `pad`, the text is a multiple of 4 characters long ("=" fills the
// last group); without, the filling is left out.
std::string Base64Encode(std::string_view data, bool pad = true);
// Strict decoding of padded text: no blanks or line breaks, no missing or
// stray "=", no bits left over in the last character.
Result<std::string> Base64Decode(std::string_view text);

}  // namespace tollvane::platform
