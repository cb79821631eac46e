// The log file sink: one file per local calendar day in a year/month tree,
// with further numbered files of the same day when a file is full.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logging/logging.h"
#include "platform/append_file.h"

namespace tollvane::logging {

class DailyWriter : public Sink {
 public:
  DailyWriter(std::string dir, int64_t max_size, Clock clock);

  // Appends the line to the file of the current day that has room for it.
  // Only a failed file write is reported; a file that cannot be opened drops
  // the line as if it were written, so later sinks still get it.
  Status Write(std::string_view line) override;
  // Closes the current file; a later Write opens the right one again.
  Status Close();

  // dir/YYYY/MM/YYYY-MM-DD.log, or YYYY-MM-DD_N.log for a sequence of 2 up.
  std::string pathFor(int64_t unix_nano, int seq) const;
  int64_t maxSize() const { return max_size_; }

 private:
  friend Result<std::shared_ptr<DailyWriter>> newDailyWriter(std::string, int64_t, Clock);
  // Opens the file of the time's day at the current sequence (1 on a new
  // day) and makes it current. Called with mu_ held.
  Status openFor(int64_t unix_nano);

  std::mutex mu_;
  const std::string dir_;
  const int64_t max_size_;
  const Clock clock_;
  platform::AppendFile file_;
  int64_t size_ = 0;
  std::string day_;
  int seq_ = 1;
};

// A writer under `dir` whose files stay within `max_size_mb` MiB (50 when 0
// or less), with the file for now already open.
Result<std::shared_ptr<DailyWriter>> newDailyWriter(std::string dir, int64_t max_size_mb,
                                                    Clock clock);

}  // namespace tollvane::logging
