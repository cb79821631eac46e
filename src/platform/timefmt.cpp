#include "platform/timefmt.h"

#include <atomic>

#include "platform/platform.h"

namespace tollvane::platform {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 to the proleptic Gregorian date (H. Hinnant's
// civil_from_days).
void CivilFromDays(int64_t days, CivilTime& t) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  t.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  t.year = static_cast<int>(yoe + era * 400 + (t.month <= 2));
}

void AppendDigits(std::string& out, int64_t value, int width) {
  char buf[20];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 || n < width);
  while (n > 0) out.push_back(buf[--n]);
}

// The zone offset at an instant. Asking the system costs microseconds (tens
// under Wine) and every log line needs it, while offsets only change at
// transitions on quarter-hour boundaries: so the last answer is kept for the
// rest of its quarter hour. The cache packs the quarter's number above the
// offset biased by a day, which is never 0, so 0 means empty.
int CachedLocalOffset(int64_t unix_seconds) {
  static std::atomic<uint64_t> cache{0};
  constexpr int kQuarterHour = 900;
  constexpr int kBias = 86400;
  constexpr uint64_t kOffsetMask = (uint64_t{1} << 24) - 1;
  const uint64_t quarter = static_cast<uint64_t>(FloorDiv(unix_seconds, kQuarterHour)) << 24;
  const uint64_t entry = cache.load(std::memory_order_relaxed);
  if (entry != 0 && (entry & ~kOffsetMask) == quarter) {
    return static_cast<int>(entry & kOffsetMask) - kBias;
  }
  const int offset = LocalOffsetSeconds(unix_seconds);
  cache.store(quarter | static_cast<uint64_t>(offset + kBias), std::memory_order_relaxed);
  return offset;
}

}  // namespace

CivilTime CivilAt(int64_t unix_nano, int offset_seconds) {
  CivilTime t;
  const int64_t seconds = FloorDiv(unix_nano, kNanosPerSecond) + offset_seconds;
  t.nanosecond =
      static_cast<int>(unix_nano - FloorDiv(unix_nano, kNanosPerSecond) * kNanosPerSecond);
  t.offset_seconds = offset_seconds;
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t of_day = seconds - days * 86400;
  t.hour = static_cast<int>(of_day / 3600);
  t.minute = static_cast<int>(of_day / 60 % 60);
  t.second = static_cast<int>(of_day % 60);
  CivilFromDays(days, t);
  return t;
}

CivilTime LocalCivil(int64_t unix_nano) {
  return CivilAt(unix_nano, CachedLocalOffset(FloorDiv(unix_nano, kNanosPerSecond)));
}

void AppendRFC3339(std::string& out, const CivilTime& t, Fraction fraction) {
  out += DateText(t);
  out.push_back('T');
  AppendDigits(out, t.hour, 2);
  out.push_back(':');
  AppendDigits(out, t.minute, 2);
  out.push_back(':');
  AppendDigits(out, t.second, 2);
  if (fraction == Fraction::Millis) {
    out.push_back('.');
    AppendDigits(out, t.nanosecond / 1000000, 3);
  } else if (t.nanosecond != 0) {
    int digits = 9;
    int nanos = t.nanosecond;
    while (nanos % 10 == 0) {
      nanos /= 10;
      --digits;
    }
    out.push_back('.');
    AppendDigits(out, nanos, digits);
  }
  if (t.offset_seconds == 0) {
    out.push_back('Z');
    return;
  }
  const int minutes = (t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds) / 60;
  out.push_back(t.offset_seconds < 0 ? '-' : '+');
  AppendDigits(out, minutes / 60, 2);
  out.push_back(':');
  AppendDigits(out, minutes % 60, 2);
}

std::string FormatRFC3339Nano(int64_t unix_nano) {
  std::string out;
  AppendRFC3339(out, LocalCivil(unix_nano), Fraction::Trimmed);
  return out;
}

std::string DateText(const CivilTime& t) {
  std::string out;
  AppendDigits(out, t.year, 4);
  out.push_back('-');
  AppendDigits(out, t.month, 2);
  out.push_back('-');
  AppendDigits(out, t.day, 2);
  return out;
}

}  // namespace tollvane::platform
