// Structured logging: records made of a level, a message and named
// attributes in the caller's order, written as one JSON object per line (the
// server's logger from New) or as key=value text (NewConsole, for short-lived
// tools).
//
//   log->Info("auth success", {{"user", name}, {"ip", ip}});
//   log->Error("accept error", {{"err", result.error()}});
//
// Loggers are shared: New and NewConsole return std::shared_ptr<Logger>, and
// every component that logs keeps a copy of that pointer, so a logger lives
// as long as the last thread that can log through it. Any thread may log at
// any time; nothing is reported back to the caller.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/result.h"
#include "platform/socket.h"

namespace tollvane::logging {

enum class Level { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "debug", "info", "warn", "error" exactly; any other text is Info.
Level parseLevel(std::string_view text);
// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view LevelName(Level level);

// An attribute value. It views the caller's data rather than copying it, so
// attributes belong in the log call itself, where their sources outlive it.
struct Value {
  enum class Kind { Text, Int, Uint, Bool, Addr };

  Value(std::string_view s) : kind(Kind::Text), text(s) {}      // NOLINT: implicit by design
  Value(const char* s) : kind(Kind::Text), text(s) {}           // NOLINT
  Value(const std::string& s) : kind(Kind::Text), text(s) {}    // NOLINT
  Value(const Error& e) : kind(Kind::Text), text(e.message) {}  // NOLINT: its message
  Value(const net::TCPAddr& a) : kind(Kind::Addr), addr(&a) {}  // NOLINT
  Value(bool b) : kind(Kind::Bool), boolean(b) {}               // NOLINT
  template <std::signed_integral T>
  Value(T v) : kind(Kind::Int), integer(v) {}  // NOLINT
  template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
  Value(T v) : kind(Kind::Uint), unsigned_integer(v) {}  // NOLINT

  Kind kind;
  union {
    std::string_view text;
    int64_t integer;
    uint64_t unsigned_integer;
    bool boolean;
    const net::TCPAddr* addr;
  };
};

struct Attr {
  std::string_view key;
  Value value;
};
using Attrs = std::initializer_list<Attr>;

// The record time source, in Unix nanoseconds.
using Clock = std::function<int64_t()>;

// A destination of whole lines.
class Sink {
 public:
  virtual ~Sink() = default;
  // Writes one line; a failure keeps the line from the sinks after this one.
  virtual Status Write(std::string_view line) = 0;
};

class Logger {
 public:
  enum class Format { JSON, Text };

  // Lines go to `sinks` in order; New and NewConsole pick these for the
  // programs.
  Logger(Level threshold, Format format, std::vector<std::shared_ptr<Sink>> sinks, Clock clock);

  bool Enabled(Level level) const { return level >= threshold_; }
  void Log(Level level, std::string_view msg, Attrs attrs = {}) {
    if (Enabled(level)) write(level, msg, attrs);
  }
  void Debug(std::string_view msg, Attrs attrs = {}) { Log(Level::Debug, msg, attrs); }
  void Info(std::string_view msg, Attrs attrs = {}) { Log(Level::Info, msg, attrs); }
  void Warn(std::string_view msg, Attrs attrs = {}) { Log(Level::Warn, msg, attrs); }
  void Error(std::string_view msg, Attrs attrs = {}) { Log(Level::Error, msg, attrs); }

 private:
  void write(Level level, std::string_view msg, Attrs attrs);

  const Level threshold_;
  const Format format_;
  const std::vector<std::shared_ptr<Sink>> sinks_;
  const Clock clock_;
  std::mutex mu_;  // one whole line at a time through all sinks
};

// What New and NewConsole would otherwise take from the system; tests
// replace them.
struct Hooks {
  Clock clock;                        // empty: the system clock
  std::shared_ptr<Sink> stderr_sink;  // empty: the process's standard error
};

// The server's logger: JSON lines to the daily log files (when FilePath is
// set), standard error and syslog (when enabled with an address), in that
// order. Never fails; a sink that cannot be made is left out.
std::shared_ptr<Logger> New(config::LogConfig cfg, const Hooks& hooks = {});
// Text lines to standard error from level info up.
std::shared_ptr<Logger> NewConsole(const Hooks& hooks = {});
// Closes the daily-file and syslog sinks the last New made and forgets them;
// a later record reopens them, so this is the last step of a shutdown.
void Close();

}  // namespace tollvane::logging
