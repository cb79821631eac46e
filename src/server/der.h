// The small part of ASN.1 DER (ITU-T X.690) that private-key files need:
// SEQUENCE, INTEGER, OCTET STRING, NULL, OBJECT IDENTIFIER and explicit
// context tags.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tollvane::server::der {

enum Tag : uint8_t {
  kInteger = 0x02,
  kBitString = 0x03,
  kOctetString = 0x04,
  kNull = 0x05,
  kObjectIdentifier = 0x06,
  kSequence = 0x30,
};

// Constructed, context-specific tag [n].
constexpr uint8_t ContextTag(int n) { return static_cast<uint8_t>(0xA0 | n); }

// --- writing ----------------------------------------------------------------

std::string Element(uint8_t tag, std::string_view content);
// A non-negative INTEGER from its big-endian magnitude (leading zero bytes
// allowed).
std::string UnsignedInteger(std::string_view magnitude);
std::string SmallInteger(int64_t value);
// `encoded` is the OID's content octets (e.g. "\x2B\x65\x70" for 1.3.101.112).
std::string ObjectIdentifier(std::string_view encoded);

// --- reading ----------------------------------------------------------------

// Walks the elements of one level. Views point into the caller's buffer.
class Reader {
 public:
  explicit Reader(std::string_view data) : rest_(data) {}

  bool empty() const { return rest_.empty(); }
  // The next element's tag without consuming it; 0 at the end.
  uint8_t PeekTag() const { return rest_.empty() ? 0 : static_cast<uint8_t>(rest_[0]); }
  // The content of the next element, which must carry `tag`.
  Result<std::string_view> Read(uint8_t tag);
  // A non-negative INTEGER's magnitude without leading zero bytes.
  Result<std::string> ReadUnsignedInteger();
  Result<int64_t> ReadSmallInteger();

 private:
  std::string_view rest_;
};

}  // namespace tollvane::server::der
