// Calendar view of instants and their RFC 3339 texts, in the machine's local
// time. Log lines, log file names and users.json time stamps all use these.
#pragma once

#include <cstdint>
#include <string>

namespace tollvane::platform {

struct CivilTime {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  int offset_seconds = 0;  // east of UTC
};

// The calendar time of an instant (Unix nanoseconds) at a fixed UTC offset.
CivilTime CivilAt(int64_t unix_nano, int offset_seconds);
// The calendar time of an instant in the machine's local time zone (whose
// offset is looked up once per quarter hour).
CivilTime LocalCivil(int64_t unix_nano);

enum class Fraction {
  Trimmed,  // up to nine digits, trailing zeros (and a bare point) dropped
  Millis,   // exactly three digits
};

// Appends e.g. 2026-08-11T09:05:03.1234567+09:00; a zero offset is "Z".
void AppendRFC3339(std::string& out, const CivilTime& t, Fraction fraction);
// The instant as local RFC 3339 text with a trimmed fraction.
std::string FormatRFC3339Nano(int64_t unix_nano);
// YYYY-MM-DD of the calendar time.
std::string DateText(const CivilTime& t);

}  // namespace tollvane::platform
