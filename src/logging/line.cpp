/*
 * Renders one record as a JSON object or as key=value text. Both formats start with the local
 * time, the level name and the message, then give the attributes in the caller's order. JSON
 * strings go through json::AppendLogString. Text values are bare unless they are empty or contain
 * a space, '=', '"', invalid UTF-8 or a non-printable code point; in that case they are
 * double-quoted with escapes. Addresses become an object in JSON and a host:port string in text.
 */
#include "logging/line.h"

#include <algorithm>
#include <charconv>
#include <iterator>

#include "platform/json.h"
#include "platform/netaddr.h"
#include "platform/timefmt.h"
#include "platform/utf8.h"

namespace tollvane::logging {
namespace {

constexpr char kHex[] = "0123456789abcdef";

template <class T>
void AppendNumber(std::string& out, T value) {
  // 24 bytes hold any 64-bit integer: at most 20 digits plus a sign.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

void AppendJSONValue(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Text:
      json::AppendLogString(out, v.text);
      break;
    case Value::Kind::Int:
      AppendNumber(out, v.integer);
      break;
    case Value::Kind::Uint:
      AppendNumber(out, v.unsigned_integer);
      break;
    case Value::Kind::Bool:
      out += v.boolean ? "true" : "false";
      break;
    // Zone is always written, as an empty string when the address has none.
    case Value::Kind::Addr:
      out += "{\"IP\":";
      json::AppendLogString(out, v.addr->IP);
      out += ",\"Port\":";
      AppendNumber(out, v.addr->Port);
      out += ",\"Zone\":";
      json::AppendLogString(out, v.addr->Zone);
      out += "}";
      break;
  }
}

// Code points that are neither graphic nor the ASCII blank: controls, format
// characters, spaces and separators, surrogates, private use and
// non-characters. Unassigned code points count as printable.
constexpr std::pair<char32_t, char32_t> kNonPrintable[] = {
    {0x0080, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},    {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},    {0x08E2, 0x08E2},
    {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
    {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
    {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
    {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
    {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
};

bool IsPrintable(char32_t r) {
  // ASCII is printable from space through '~'. The mask test then rejects U+xxFFFE and U+xxFFFF in
  // every plane.
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  if ((r & 0xFFFE) == 0xFFFE) return false;
  // upper_bound finds the first range starting after r, so prev(it) is the last range starting at
  // or before r. For U+00A0 that range is {0x80,0xA0}, and 0xA0 is not above its end, so the
  // result is non-printable. The table must stay sorted and free of overlaps.
  const auto* it = std::upper_bound(
      std::begin(kNonPrintable), std::end(kNonPrintable), r,
      [](char32_t cp, const std::pair<char32_t, char32_t>& range) { return cp < range.first; });
  return it == std::begin(kNonPrintable) || r > std::prev(it)->second;
}

bool NeedsQuoting(std::string_view s) {
  // An empty value is quoted so that it shows as "" rather than as nothing after '='.
  if (s.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    const size_t len = utf8::DecodeRune(s, i, r);
    // A backslash alone does not force quoting; it is escaped only when another character makes
    // the value quoted.
    if (len == 0 || r == ' ' || r == '=' || r == '"' || !IsPrintable(r)) return true;
    i += len;
  }
  return false;
}

// Writes exactly `digits` lowercase hex digits, most significant first; for example, 0x1B with 2
// digits gives "1b".
void AppendHex(std::string& out, std::string_view prefix, uint32_t value, int digits) {
  out += prefix;
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
    out.push_back(kHex[(value >> shift) & 0xF]);
}

// Double quotes with backslash escapes: \a \b \f \n \r \t \v, \xXX for other
// control bytes and invalid UTF-8, \uXXXX or \UXXXXXXXX for other code points
// that are not printable.
void AppendQuoted(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    char32_t r;
    const size_t len = utf8::DecodeRune(s, i, r);
    // Each undecodable byte is escaped on its own, and decoding resumes at the next byte.
    if (len == 0) {
      AppendHex(out, "\\x", static_cast<unsigned char>(s[i]), 2);
      ++i;
      continue;
    }
    i += len;
    // Each case's continue moves on to the next rune of the for loop, so none of these reach the
    // generic branches below.
    switch (r) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
    }
    if (IsPrintable(r)) {
      // Printable runes are copied as their original UTF-8 bytes.
      out.append(s.substr(i - len, len));
    } else if (r < 0x20 || r == 0x7F) {
      AppendHex(out, "\\x", r, 2);
    } else if (r < 0x10000) {
      AppendHex(out, "\\u", r, 4);
    } else {
      AppendHex(out, "\\U", r, 8);
    }
  }
  out.push_back('"');
}

void AppendText(std::string& out, std::string_view s) {
  if (NeedsQuoting(s)) {
    AppendQuoted(out, s);
  } else {
    out += s;
  }
}

void AppendTextValue(std::string& out, const Value& v) {
  switch (v.kind) {
    case Value::Kind::Text:
      AppendText(out, v.text);
      break;
    case Value::Kind::Int:
      AppendNumber(out, v.integer);
      break;
    case Value::Kind::Uint:
      AppendNumber(out, v.unsigned_integer);
      break;
    case Value::Kind::Bool:
      out += v.boolean ? "true" : "false";
      break;
    case Value::Kind::Addr: {
      // A zone is joined to the IP with '%' before the port is added. The combined text is then
      // quoted only if it needs it.
      const std::string host = v.addr->Zone.empty() ? v.addr->IP : v.addr->IP + "%" + v.addr->Zone;
      AppendText(out, net::JoinHostPort(host, std::to_string(v.addr->Port)));
      break;
    }
  }
}

}  // namespace

void AppendJSONLine(std::string& out, int64_t unix_nano, Level level, std::string_view msg,
                    Attrs attrs) {
  out += "{\"time\":\"";
  platform::AppendRFC3339(out, platform::LocalCivil(unix_nano), platform::Fraction::Trimmed);
  out += "\",\"level\":\"";
  out += LevelName(level);
  out += "\",\"msg\":";
  json::AppendLogString(out, msg);
  // Keys are escaped like strings and written as given, so duplicate keys appear more than once.
  for (const Attr& attr : attrs) {
    out.push_back(',');
    json::AppendLogString(out, attr.key);
    out.push_back(':');
    AppendJSONValue(out, attr.value);
  }
  out += "}\n";
}

void AppendTextLine(std::string& out, int64_t unix_nano, Level level, std::string_view msg,
                    Attrs attrs) {
  out += "time=";
  platform::AppendRFC3339(out, platform::LocalCivil(unix_nano), platform::Fraction::Millis);
  out += " level=";
  out += LevelName(level);
  out += " msg=";
  AppendText(out, msg);
  for (const Attr& attr : attrs) {
    out.push_back(' ');
    // Keys go through the same quoting test as values, so a key with a space or '=' is quoted.
    AppendText(out, attr.key);
    out.push_back('=');
    AppendTextValue(out, attr.value);
  }
  out.push_back('\n');
}

}  // namespace tollvane::logging
