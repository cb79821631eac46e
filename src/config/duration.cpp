/*
 * Turns duration text into signed nanoseconds and back. ParseDuration reads the text one
 * number-and-unit pair at a time and adds each to an unsigned magnitude that may not pass 2^63; it
 * applies the sign only at the end. FormatDuration fills a fixed buffer from its end backward.
 * FormatFrac writes the fraction digits first, then FormatInt writes the integer part in front of
 * them, so no reversal or length estimate is needed.
 */
#include "config/duration.h"

#include <array>
#include <cstdint>

namespace tollvane::config {
namespace {

constexpr uint64_t kNanosecond = 1;
constexpr uint64_t kMicrosecond = 1000 * kNanosecond;
constexpr uint64_t kMillisecond = 1000 * kMicrosecond;
constexpr uint64_t kSecond = 1000 * kMillisecond;
constexpr uint64_t kMinute = 60 * kSecond;
constexpr uint64_t kHour = 60 * kMinute;

struct Unit {
  std::string_view name;
  uint64_t nanos;
};

// Longer names first so that "ms" is not read as "m" followed by "s".
constexpr std::array<Unit, 8> kUnits{{
    {"ns", kNanosecond},
    {"us", kMicrosecond},
    {"\xC2\xB5s", kMicrosecond},  // U+00B5 micro sign
    {"\xCE\xBCs", kMicrosecond},  // U+03BC Greek mu
    {"ms", kMillisecond},
    {"s", kSecond},
    {"m", kMinute},
    {"h", kHour},
}};

// Quotes the whole original text, sign included, not just the pair that failed.
Error Invalid(std::string_view text) {
  return MakeError("time: invalid duration \"" + std::string(text) + "\"");
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Writes v's decimal digits right-aligned ending before buf[w]; returns the new start.
size_t FormatInt(char* buf, size_t w, uint64_t v) {
  if (v == 0) {
    buf[--w] = '0';
    return w;
  }
  while (v > 0) {
    buf[--w] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  return w;
}

// Writes the fraction v/10^prec with trailing zeros dropped (and no dot at
// all when it is zero); returns the new start and leaves v as the integer part.
size_t FormatFrac(char* buf, size_t w, uint64_t& v, int prec) {
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    const char digit = static_cast<char>(v % 10);
    print = print || digit != 0;
    if (print) buf[--w] = static_cast<char>('0' + digit);
    v /= 10;
  }
  if (print) buf[--w] = '.';
  return w;
}

}  // namespace

// The magnitude is built as uint64_t and checked against kLimit after every step, so no
// intermediate sum can wrap.
Result<Duration> ParseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // A bare "0", with or without a sign, is the only form accepted without a unit; "-0" gives zero.
  if (s == "0") return Duration{0};
  if (s.empty()) return Invalid(text);

  uint64_t total = 0;
  constexpr uint64_t kLimit = uint64_t{1} << 63;  // |INT64_MIN|
  while (!s.empty()) {
    if (!(IsDigit(s[0]) || s[0] == '.')) return Invalid(text);
    uint64_t whole = 0;
    size_t i = 0;
    bool overflow = false;
    for (; i < s.size() && IsDigit(s[i]); ++i) {
      // An overflowing digit run is still read to its end before being rejected, so the whole text
      // is always reported.
      if (whole > (kLimit - 1) / 10) overflow = true;
      whole = whole * 10 + static_cast<uint64_t>(s[i] - '0');
      if (whole > kLimit) overflow = true;
    }
    if (overflow) return Invalid(text);
    const bool had_whole = i > 0;
    s.remove_prefix(i);

    // The fraction is kept as an integer with its power of ten in scale. For "1.5h", frac=5 and
    // scale=10, so the value is 3600e9 + 5·(3600e9/10) = 5400e9 ns.
    uint64_t frac = 0;
    double scale = 1;
    bool had_frac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool frac_overflow = false;
      for (; j < s.size() && IsDigit(s[j]); ++j) {
        // Digits past what frac can hold are skipped but still consumed, so they cannot be misread
        // as a unit.
        if (frac_overflow) continue;  // further digits cannot change the result
        if (frac > (kLimit - 1) / 10) {
          frac_overflow = true;
          continue;
        }
        frac = frac * 10 + static_cast<uint64_t>(s[j] - '0');
        scale *= 10;
      }
      had_frac = j > 0;
      s.remove_prefix(j);
    }
    // Rejects "." and ".s", which have neither whole nor fraction digits.
    if (!had_whole && !had_frac) return Invalid(text);

    size_t unit_len = 0;
    while (unit_len < s.size() && s[unit_len] != '.' && !IsDigit(s[unit_len])) ++unit_len;
    // The unit is the whole run of characters up to the next digit or dot. In "1h30m", "h" is
    // read, then parsing restarts at "30".
    if (unit_len == 0) return MakeError("time: missing unit in duration \"" + std::string(text) + "\"");
    const std::string_view unit_name = s.substr(0, unit_len);
    s.remove_prefix(unit_len);
    const Unit* unit = nullptr;
    for (const Unit& u : kUnits) {
      if (u.name == unit_name) unit = &u;
    }
    if (!unit) {
      return MakeError("time: unknown unit \"" + std::string(unit_name) + "\" in duration \"" +
                       std::string(text) + "\"");
    }
    // Checks the product before multiplying, so whole·nanos cannot wrap.
    if (whole > kLimit / unit->nanos) return Invalid(text);
    uint64_t value = whole * unit->nanos;
    if (frac > 0) {
      // The fractional part goes through double and is truncated toward zero, so very long
      // fractions can lose their last nanoseconds.
      value += static_cast<uint64_t>(static_cast<double>(frac) *
                                     (static_cast<double>(unit->nanos) / scale));
      if (value > kLimit) return Invalid(text);
    }
    total += value;
    if (total > kLimit) return Invalid(text);
  }
  // A positive total may be at most 2^63−1, while a negative one may reach 2^63. Unsigned negation
  // then gives INT64_MIN's bit pattern.
  if (!negative && total > kLimit - 1) return Invalid(text);
  const int64_t signed_total =
      negative ? static_cast<int64_t>(0 - total) : static_cast<int64_t>(total);
  return Duration{signed_total};
}

// Below one second, the unit is chosen by size. 1500000 ns is at least a millisecond, so prec=6.
// FormatFrac drops the five trailing zeros and writes ".5", which leaves 1, so the result is
// "1.5ms".
std::string FormatDuration(Duration d) {
  char buf[32];
  size_t w = sizeof buf;
  const bool negative = d.nanos < 0;
  // Negating in unsigned arithmetic lets INT64_MIN's magnitude of 2^63 be represented.
  uint64_t u = negative ? 0 - static_cast<uint64_t>(d.nanos) : static_cast<uint64_t>(d.nanos);

  if (u < kSecond) {
    if (u == 0) return "0s";
    int prec;
    buf[--w] = 's';
    --w;
    if (u < kMicrosecond) {
      prec = 0;
      buf[w] = 'n';
    } else if (u < kMillisecond) {
      prec = 3;
      // "µ" is two bytes in UTF-8.
      buf[w] = '\xB5';
      buf[--w] = '\xC2';
    } else {
      prec = 6;
      buf[w] = 'm';
    }
    w = FormatFrac(buf, w, u, prec);
    w = FormatInt(buf, w, u);
  } else {
    // From one second up, seconds carry up to nine fraction digits. Minutes and hours follow only
    // while something is left. 600e9 ns gives no dot, 600%60=0 and then u=10, so the result is
    // "10m0s"; hours are never reduced modulo anything.
    buf[--w] = 's';
    w = FormatFrac(buf, w, u, 9);
    w = FormatInt(buf, w, u % 60);
    u /= 60;
    if (u > 0) {
      buf[--w] = 'm';
      w = FormatInt(buf, w, u % 60);
      u /= 60;
      if (u > 0) {
        buf[--w] = 'h';
        w = FormatInt(buf, w, u);
      }
    }
  }
  if (negative) buf[--w] = '-';
  return std::string(buf + w, sizeof buf - w);
}

}  // namespace tollvane::config
