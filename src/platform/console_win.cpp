/*
 * Reads a password line from the Windows console with echo off, collecting UTF-16 characters until
 * the line break, and then restores the saved mode and converts the text with Narrow.
 */
#include <windows.h>

#include "platform/console.h"
#include "platform/platform.h"
#include "platform/win_utf.h"

namespace tollvane::platform {

Result<std::string> ReadPasswordLine() {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  if (!GetConsoleMode(in, &saved)) return MakeError(ErrorText(static_cast<int>(GetLastError())));
  // Line input makes ReadConsoleW return only after Enter; processed input keeps Ctrl+C handled by
  // the system.
  const DWORD quiet =
      (saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT;
  if (!SetConsoleMode(in, quiet)) return MakeError(ErrorText(static_cast<int>(GetLastError())));

  std::wstring line;
  int error = 0;
  for (;;) {
    wchar_t buf[256];
    DWORD n = 0;
    if (!ReadConsoleW(in, buf, 256, &n, nullptr)) {
      error = static_cast<int>(GetLastError());
      break;
    }
    if (n == 0) break;
    line.append(buf, n);
    // Each read returns at most 256 characters, so a longer line takes several reads, and only its
    // final read ends with LF.
    if (line.back() == L'\n') break;
  }
  SetConsoleMode(in, saved);
  // The console mode has already been restored, also when a read failed.
  if (error != 0) return MakeError(ErrorText(error));
  while (!line.empty() && (line.back() == L'\n' || line.back() == L'\r')) line.pop_back();
  return Narrow(line);
}

}  // namespace tollvane::platform
