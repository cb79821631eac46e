#include <windows.h>

#include <atomic>

#include "platform/signals.h"

namespace tollvane::platform {
namespace {

// The console control handler runs on a thread the system creates; it can
// only reach process-wide state.
HANDLE g_stop_event = nullptr;
HANDLE g_finished_event = nullptr;

BOOL WINAPI OnControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      SetEvent(g_stop_event);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      SetEvent(g_stop_event);
      // The process ends when this returns: hold it until the shutdown is
      // done (Windows allows a few seconds).
      WaitForSingleObject(g_finished_event, INFINITE);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

struct StopSignals::State {};

StopSignals::StopSignals() : state_(std::make_unique<State>()) {
  g_stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_finished_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
}

StopSignals::~StopSignals() {
  // The handler stays registered (later notifications keep being swallowed
  // while the process winds down); its events stay valid with it.
  Finished();
}

void StopSignals::Wait() { WaitForSingleObject(g_stop_event, INFINITE); }

void StopSignals::Finished() { SetEvent(g_finished_event); }

}  // namespace tollvane::platform
