/*
 * Builds the program loggers and their sinks. New chains the optional daily file, standard error
 * wrapped so it never fails, and the optional syslog sink. It records the file and syslog sinks in
 * a process-wide registry so that Close can reach them later. Logger::write formats each line
 * outside the lock, then sends it through the sinks in order while holding the lock, and stops at
 * the first sink that fails.
 */
#include <utility>

#include "logging/daily_writer.h"
#include "logging/line.h"
#include "logging/logging.h"
#include "logging/syslog_writer.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace tollvane::logging {
namespace {

class StderrWriter : public Sink {
 public:
  Status Write(std::string_view line) override {
    platform::WriteStderr(line);
    // Always reports success, whatever happened to the write.
    return {};
  }
};

// Standard error may be missing or broken (a service or a windowed program
// has no console); its failures must not keep lines from the syslog sink
// after it.
class NonFailingWriter : public Sink {
 public:
  explicit NonFailingWriter(std::shared_ptr<Sink> inner) : inner_(std::move(inner)) {}
  Status Write(std::string_view line) override {
    (void)inner_->Write(line);
    return {};
  }

 private:
  std::shared_ptr<Sink> inner_;
};

// The sinks the last New made, for Close. Never destroyed, so that no
// exit-time destructor waits for a sender thread.
struct Registry {
  std::mutex mu;
  std::shared_ptr<DailyWriter> file;
  std::shared_ptr<SyslogWriter> syslog;
};

Registry& TheRegistry() {
  static auto* registry = new Registry;
  return *registry;
}

Clock ClockOf(const Hooks& hooks) {
  // An empty hook falls back to the system source.
  return hooks.clock ? hooks.clock : Clock(platform::NowUnixNano);
}

std::shared_ptr<Sink> StderrOf(const Hooks& hooks) {
  return hooks.stderr_sink ? hooks.stderr_sink : std::make_shared<StderrWriter>();
}

}  // namespace

Level parseLevel(std::string_view text) {
  // Matching is exact and case-sensitive, so "DEBUG" or "Warn" gives Info.
  if (text == "debug") return Level::Debug;
  if (text == "warn") return Level::Warn;
  if (text == "error") return Level::Error;
  return Level::Info;
}

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::Debug:
      return "DEBUG";
    case Level::Info:
      return "INFO";
    case Level::Warn:
      return "WARN";
    case Level::Error:
      return "ERROR";
  }
  // Reached only for a value that is none of the four enumerators.
  return "INFO";
}

Logger::Logger(Level threshold, Format format, std::vector<std::shared_ptr<Sink>> sinks,
               Clock clock)
    : threshold_(threshold), format_(format), sinks_(std::move(sinks)), clock_(std::move(clock)) {}

void Logger::write(Level level, std::string_view msg, Attrs attrs) {
  std::string line;
  line.reserve(256);
  if (format_ == Format::JSON) {
    // The timestamp is taken before the lock, so lines from different threads can reach the sinks
    // out of timestamp order.
    AppendJSONLine(line, clock_(), level, msg, attrs);
  } else {
    AppendTextLine(line, clock_(), level, msg, attrs);
  }
  std::lock_guard lock(mu_);
  for (const auto& sink : sinks_) {
    // Only the daily file can fail here, since standard error is wrapped. A failed file write
    // therefore keeps the line from both standard error and syslog.
    if (!sink->Write(line)) break;
  }
}

std::shared_ptr<Logger> New(config::LogConfig cfg, const Hooks& hooks) {
  Clock clock = ClockOf(hooks);
  std::vector<std::shared_ptr<Sink>> sinks;
  std::shared_ptr<DailyWriter> file;
  if (!cfg.FilePath.empty()) {
    // Only the directory part of FilePath is used; the writer names the files by date. A writer
    // that cannot be made is silently left out.
    if (auto made = newDailyWriter(path::Dir(cfg.FilePath), cfg.MaxSizeMB, clock); made.ok()) {
      file = *made;
      sinks.push_back(file);
    }
  }
  sinks.push_back(std::make_shared<NonFailingWriter>(StderrOf(hooks)));
  std::shared_ptr<SyslogWriter> syslog;
  if (cfg.Syslog.Enabled && !cfg.Syslog.Address.empty()) {
    syslog = newSyslogWriter(cfg.Syslog, clock);
    sinks.push_back(syslog);
  }
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mu);
    // An entry is replaced only when a new sink was made, so a New without one leaves the earlier
    // sink for Close.
    if (file) registry.file = file;
    if (syslog) registry.syslog = syslog;
  }
  // The threshold comes from cfg.Level; this logger always writes JSON.
  return std::make_shared<Logger>(parseLevel(cfg.Level), Logger::Format::JSON, std::move(sinks),
                                  std::move(clock));
}

std::shared_ptr<Logger> NewConsole(const Hooks& hooks) {
  // Console loggers are not registered, so Close does not touch them.
  return std::make_shared<Logger>(Level::Info, Logger::Format::Text,
                                  std::vector<std::shared_ptr<Sink>>{StderrOf(hooks)},
                                  ClockOf(hooks));
}

void Close() {
  std::shared_ptr<DailyWriter> file;
  std::shared_ptr<SyslogWriter> syslog;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mu);
    // The sinks are taken out under the registry lock but closed after it is released.
    file = std::exchange(registry.file, nullptr);
    syslog = std::exchange(registry.syslog, nullptr);
  }
  if (file) (void)file->Close();
  if (syslog) (void)syslog->Close();
}

}  // namespace tollvane::logging
