/*
 * Windows implementation of AppendFile, keeping the HANDLE in handle_ as an integer.
 */
#include <windows.h>

#include <utility>

#include "platform/append_file.h"
#include "platform/platform.h"
#include "platform/win_utf.h"

namespace tollvane::platform {
namespace {

HANDLE AsHandle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }
int LastCode() { return static_cast<int>(GetLastError()); }

}  // namespace

Result<AppendFile> AppendFile::Open(const std::string& path, int mode) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write lands at the end.
  const DWORD attrs = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, attrs, nullptr);
  if (h == INVALID_HANDLE_VALUE) return OsError("open", path, LastCode());
  return AppendFile(reinterpret_cast<intptr_t>(h), path);
}

Result<uint64_t> AppendFile::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(AsHandle(handle_), &size)) return OsError("stat", path_, LastCode());
  return static_cast<uint64_t>(size.QuadPart);
}

Status AppendFile::Write(std::string_view data, size_t& written) {
  written = 0;
  while (written < data.size()) {
    const size_t left = data.size() - written;
    // WriteFile takes a DWORD length, so data is written in chunks of at most 1 << 30 bytes. `n`
    // may be less than the chunk, and the loop continues from there.
    const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
    DWORD n = 0;
    if (!::WriteFile(AsHandle(handle_), data.data() + written, chunk, &n, nullptr)) {
      return OsError("write", path_, LastCode());
    }
    written += n;
  }
  return {};
}

Status AppendFile::Close() {
  if (handle_ == kNone) return {};
  // handle_ becomes kNone before CloseHandle runs, so a failed close is not attempted again by a
  // later Close.
  if (!CloseHandle(AsHandle(std::exchange(handle_, kNone)))) {
    return OsError("close", path_, LastCode());
  }
  return {};
}

}  // namespace tollvane::platform
