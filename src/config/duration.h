// Spans of time in the "1h30m0s" notation used by the configuration file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tollvane::config {

struct Duration {
  int64_t nanos = 0;

  static constexpr Duration Seconds(int64_t s) { return Duration{s * 1'000'000'000LL}; }
  static constexpr Duration Minutes(int64_t m) { return Seconds(m * 60); }
  friend bool operator==(Duration, Duration) = default;
};

// Reads "1h30m", "1.5h", "300ms", "-5s", "0"; an empty text, a number without
// unit, an unknown unit or an overflow is an error.
Result<Duration> ParseDuration(std::string_view text);
// Writes the shortest exact form: "0s", "1.5ms", "10m0s", "1h0m0s".
std::string FormatDuration(Duration d);

}  // namespace tollvane::config
