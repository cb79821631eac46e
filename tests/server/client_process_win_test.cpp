// Starting the client scripts from the Windows build under Wine: Wine runs
// a Unix program named by its Z: path, but gives no handle to wait on, so
// RunShell waits for the script's exit-code file instead.
#include <windows.h>

#include <string>

#include "client_process.h"
#include "platform/win_utf.h"

namespace tollvane::testing {

bool LaunchShell(const std::string& script_path, const std::string&) {
  std::wstring command = L"Z:\\bin\\sh " + platform::Widen(script_path);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &info)) {
    return false;
  }
  if (info.hProcess != nullptr) CloseHandle(info.hProcess);
  if (info.hThread != nullptr) CloseHandle(info.hThread);
  return true;
}

std::string LocalPath(const std::string& unix_path) {
  std::string path = "Z:" + unix_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

}  // namespace tollvane::testing
