#include <pthread.h>
#include <signal.h>

#include "platform/signals.h"

namespace tollvane::platform {

struct StopSignals::State {
  sigset_t set;
  sigset_t previous;
};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  sigemptyset(&state_->set);
  sigaddset(&state_->set, SIGINT);
  sigaddset(&state_->set, SIGTERM);
  // Blocked signals stay pending instead of ending the process; sigwait
  // takes the first, later ones are never collected.
  pthread_sigmask(SIG_BLOCK, &state_->set, &state_->previous);
}

StopSignals::~StopSignals() = default;

void StopSignals::Wait() {
  int signal = 0;
  while (sigwait(&state_->set, &signal) != 0) {
  }
}

void StopSignals::Finished() {}

}  // namespace tollvane::platform
