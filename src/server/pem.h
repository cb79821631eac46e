// The textual encoding of RFC 7468: "-----BEGIN label-----", base64 lines,
// "-----END label-----".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/result.h"

namespace tollvane::server::pem {

struct Block {
  std::string label;
  // RFC 1421 header lines ("Proc-Type: 4,ENCRYPTED") as name and value.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string bytes;
};

// Base64 lines of 64 characters, each line (and the last) ended by one LF.
std::string Encode(std::string_view label, std::string_view bytes);
// The first block in `text`; anything around it is ignored. Line breaks may
// be LF or CRLF and blanks inside the base64 are skipped.
Result<Block> Decode(std::string_view text);

}  // namespace tollvane::server::pem
