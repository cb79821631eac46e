// Counts failed password logins per client address and refuses an address
// that failed too often within a fixed window, for a fixed ban time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

namespace tollvane::ratelimit {

using MonotonicClock = std::chrono::steady_clock;
using TimePoint = MonotonicClock::time_point;

struct LimiterOptions {
  // Reads the current time; elapsed times are differences of two readings.
  std::function<TimePoint()> now = MonotonicClock::now;
  // Period of the clean-up task, on the real monotonic clock.
  std::chrono::nanoseconds cleanup_interval = std::chrono::seconds(300);
};

class Limiter {
 public:
  // A maximum of 0 or below counts as 5; zero or negative lengths are kept.
  // Starts the clean-up task, also when the limiter is disabled.
  Limiter(bool enabled, int64_t max_attempts, int64_t window_seconds, int64_t ban_seconds,
          LimiterOptions options = {});
  // Stops the clean-up task.
  ~Limiter();
  Limiter(const Limiter&) = delete;
  Limiter& operator=(const Limiter&) = delete;

  // True while the address is banned; the first call after the ban ended
  // forgets the address.
  bool IsBlocked(const std::string& ip);
  void RecordFailure(const std::string& ip);
  void RecordSuccess(const std::string& ip);

  // Number of addresses with a record (counting or banned).
  size_t TrackedAddresses() const;

 private:
  struct ipRecord {
    int64_t failures = 0;
    TimePoint firstFail;
    std::optional<TimePoint> bannedAt;
  };

  void cleanup();
  void cleanupLoop();

  mutable std::mutex mu_;
  std::unordered_map<std::string, ipRecord> records_;
  const int64_t maxAttempts_;
  const std::chrono::nanoseconds window_;
  const std::chrono::nanoseconds banDuration_;
  const bool enabled_;
  const std::function<TimePoint()> now_;
  const std::chrono::nanoseconds cleanupInterval_;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::thread cleanupThread_;
};

// The limiter of a server, from the configuration's rate-limit values.
std::unique_ptr<Limiter> New(bool enabled, int64_t max_attempts, int64_t window_seconds,
                             int64_t ban_seconds);

}  // namespace tollvane::ratelimit
