// The console's "stop" notifications: Ctrl+C and Ctrl+Break, the console
// window closing, log-off and system shut-down on Windows; SIGINT and SIGTERM
// on POSIX.
#pragma once

#include <memory>

namespace tollvane::platform {

class StopSignals {
 public:
  // Starts catching the notifications; until then they end the process.
  // Create it before any other thread starts (POSIX threads inherit the
  // blocked signals).
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Blocks until the first notification. Later ones are swallowed for as
  // long as this object lives, so they cannot cut a shutdown short.
  void Wait();
  // Tells Windows, which ends the process when a close/log-off/shut-down
  // handler returns, that the shutdown is complete.
  void Finished();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tollvane::platform
