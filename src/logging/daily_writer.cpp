/*
 * Appends log lines to one file per local day under dir/YYYY/MM. Write takes the mutex, reopens
 * when the day changes or no file is open, and moves on to the next sequence number when a line
 * would push the file past max_size_. openFor resets the sequence on a new day. It adopts the
 * existing file's size, so after a restart writing continues in the same file and rolls past files
 * that are already full.
 */
#include "logging/daily_writer.h"

#include <climits>
#include <utility>

#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/timefmt.h"

namespace tollvane::logging {
namespace {

constexpr int64_t kMiB = 1048576;
constexpr int64_t kDefaultMaxSizeMB = 50;
// A line larger than a whole file ends up in the file reached after this
// many roll-overs rather than in an endless chain of new files.
constexpr int kMaxRollOvers = 1000;

}  // namespace

DailyWriter::DailyWriter(std::string dir, int64_t max_size, Clock clock)
    : dir_(std::move(dir)), max_size_(max_size), clock_(std::move(clock)) {}

std::string DailyWriter::pathFor(int64_t unix_nano, int seq) const {
  const platform::CivilTime t = platform::LocalCivil(unix_nano);
  const std::string date = platform::DateText(t);
  // Sequence 1 has no suffix, so the numbered names start at "_2".
  const std::string name = seq < 2 ? date + ".log" : date + "_" + std::to_string(seq) + ".log";
  return path::Join({dir_, date.substr(0, 4), date.substr(5, 2), name});
}

Status DailyWriter::openFor(int64_t unix_nano) {
  std::string day = platform::DateText(platform::LocalCivil(unix_nano));
  // On the same day the current seq_ is kept; only a changed date starts over at 1.
  if (day != day_) seq_ = 1;
  const std::string path = pathFor(unix_nano, seq_);
  if (auto st = platform::MkdirAll(path::Dir(path), 0755); !st) return st;
  auto file = platform::AppendFile::Open(path, 0644);
  if (!file) return file.error();
  auto size = file->Size();
  if (!size) return size.error();
  (void)file_.Close();
  file_ = std::move(*file);
  size_ = static_cast<int64_t>(*size);
  day_ = std::move(day);
  return {};
}

Status DailyWriter::Write(std::string_view line) {
  std::lock_guard lock(mu_);
  const int64_t now = clock_();
  if (!file_.IsOpen() || platform::DateText(platform::LocalCivil(now)) != day_) {
    // A failed open drops the line but reports success, so the Logger still passes the line to the
    // sinks after this one.
    if (!openFor(now)) return {};
  }
  const auto length = static_cast<int64_t>(line.size());
  for (int rolls = 0;; ++rolls) {
    // With 50 MiB (52428800 bytes), size_ 52428000 and a 1000-byte line, the total is 52429000.
    // That is over the limit, so the writer rolls to the next sequence.
    if (size_ + length <= max_size_ || rolls == kMaxRollOvers) {
      size_t written = 0;
      Status st = file_.Write(line, written);
      // size_ grows by the bytes actually written, even when the write fails partway.
      size_ += static_cast<int64_t>(written);
      return st;
    }
    ++seq_;
    if (!openFor(now)) return {};
  }
}

Status DailyWriter::Close() {
  std::lock_guard lock(mu_);
  return file_.Close();
}

Result<std::shared_ptr<DailyWriter>> newDailyWriter(std::string dir, int64_t max_size_mb,
                                                    Clock clock) {
  if (max_size_mb <= 0) max_size_mb = kDefaultMaxSizeMB;
  // Sizes beyond what a byte count can hold are no limit at all.
  if (max_size_mb > INT64_MAX / kMiB) max_size_mb = INT64_MAX / kMiB;
  auto writer = std::make_shared<DailyWriter>(std::move(dir), max_size_mb * kMiB, std::move(clock));
  // openFor requires mu_ to be held.
  std::lock_guard lock(writer->mu_);
  // Unlike Write, construction reports an open failure, and New then leaves the file sink out.
  if (auto st = writer->openFor(writer->clock_()); !st) return st.error();
  return writer;
}

}  // namespace tollvane::logging
