/*
 * Windows DirWatcher with one overlapped ReadDirectoryChangesW request for each watched directory.
 * Add opens the directory and starts its first request. Wait blocks on the stop event and every
 * outstanding request's event without the lock. Under the lock it then collects each finished
 * request, which immediately starts the next one, and it turns the records into Events. Close sets
 * the stop event and cancels every request. The first error seen is held in pending_error and
 * returned once no events are left to report.
 */
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/dirwatch.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/win_utf.h"

namespace tollvane::platform {
namespace {

// Lets UniqueHandle call CloseHandle when it releases a handle.
struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// Name, size, write-time, attribute and creation changes all arrive as FILE_ACTION_MODIFIED or as
// add, remove and rename actions.
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                                FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE |
                                FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_CREATION;

// Unknown actions give 0, and Collect skips them.
unsigned OpsOf(DWORD action) {
  switch (action) {
    case FILE_ACTION_ADDED:
    case FILE_ACTION_RENAMED_NEW_NAME:
      return DirWatcher::Created;
    case FILE_ACTION_MODIFIED:
      return DirWatcher::Written;
    case FILE_ACTION_REMOVED:
      return DirWatcher::Removed;
    case FILE_ACTION_RENAMED_OLD_NAME:
      return DirWatcher::RenamedAway;
    default:
      return 0;
  }
}

Error SysError(const char* op) {
  return MakeError(std::string(op) + ": " + ErrorText(static_cast<int>(GetLastError())));
}

Error OverflowError() { return MakeError("event queue overflow"); }

// One watched directory with its outstanding ReadDirectoryChangesW request.
struct DirWatch {
  std::string dir;
  UniqueHandle handle;  // released by Close
  // The manual-reset event stays signalled after completion until the next request, which lets
  // Wait test it again with a zero timeout.
  UniqueHandle done;    // manual-reset event of `overlapped`
  OVERLAPPED overlapped{};
  bool reading = false;  // a request is outstanding
  // The records contain DWORD fields, so the buffer is DWORD-aligned.
  alignas(DWORD) std::byte buffer[64 * 1024];

  Status StartRead() {
    // Each request needs a fresh OVERLAPPED carrying the completion event.
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done.get();
    if (!ReadDirectoryChangesW(handle.get(), buffer, sizeof buffer, FALSE, kNotifyFilter, nullptr,
                               &overlapped, nullptr)) {
      return OsError("watch", dir, static_cast<int>(GetLastError()));
    }
    reading = true;
    return {};
  }

  // Takes the finished request's notifications and starts the next request.
  Status Collect(std::vector<DirWatcher::Event>& events) {
    DWORD bytes = 0;
    // FALSE means no blocking: Wait only calls this once the event is signalled.
    const bool ok = GetOverlappedResult(handle.get(), &overlapped, &bytes, FALSE);
    // Read at once, before any other call can change the last-error value.
    const DWORD code = GetLastError();
    reading = false;
    // ERROR_NOTIFY_ENUM_DIR signals lost changes: it skips the record loop and is reported as an
    // overflow below.
    if (!ok && code != ERROR_NOTIFY_ENUM_DIR) return OsError("watch", dir, static_cast<int>(code));
    for (DWORD off = 0; ok && off < bytes;) {
      const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(buffer + off);
      const unsigned ops = OpsOf(info->Action);
      if (ops != 0) {
        // FileNameLength counts bytes and the name has no terminator, so the length is divided by
        // sizeof(WCHAR).
        std::wstring_view name(info->FileName, info->FileNameLength / sizeof(WCHAR));
        events.push_back(DirWatcher::Event{path::Join({dir, Narrow(name)}), ops});
      }
      // A NextEntryOffset of 0 marks the last record in the buffer.
      if (info->NextEntryOffset == 0) break;
      off += info->NextEntryOffset;
    }
    // The next request is started before any overflow is reported, so watching goes on after lost
    // changes.
    if (auto st = StartRead(); !st) return st;
    // A full buffer completes with no entries: the changes were dropped.
    if (!ok || bytes == 0) return OverflowError();
    return {};
  }

  // Cancelling and waiting for the request stops the system writing into `buffer` before the
  // handle is closed or this object freed.
  void Cancel() {
    if (reading) {
      CancelIoEx(handle.get(), &overlapped);
      DWORD bytes = 0;
      GetOverlappedResult(handle.get(), &overlapped, &bytes, TRUE);  // the buffer is ours again
      reading = false;
    }
    handle.reset();
  }
};

}  // namespace

struct DirWatcher::Impl {
  std::mutex mu;
  // Stays signalled after Close, so every later wait on it returns at once.
  UniqueHandle stop;  // manual-reset event, set by Close
  std::vector<std::unique_ptr<DirWatch>> dirs;
  std::optional<Error> pending_error;
  bool closed = false;
};

DirWatcher::DirWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DirWatcher::~DirWatcher() { Close(); }

Result<std::unique_ptr<DirWatcher>> DirWatcher::Create() {
  auto impl = std::make_unique<Impl>();
  impl->stop.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!impl->stop) return SysError("CreateEvent");
  return std::unique_ptr<DirWatcher>(new DirWatcher(std::move(impl)));
}

Status DirWatcher::Add(const std::string& dir) {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return MakeError("watch " + dir + ": watcher closed");
  // Like inotify, a second Add of the same directory changes nothing.
  const std::string clean = path::Clean(dir);
  // Paths are compared after path::Clean, so "dir" and "dir/" count as the same directory.
  for (const auto& w : impl_->dirs) {
    if (path::Clean(w->dir) == clean) return {};
  }
  // One wait slot is the stop event.
  if (impl_->dirs.size() + 1 >= MAXIMUM_WAIT_OBJECTS) {
    // With the stop event in one of the 64 wait slots, at most 63 directories can be watched.
    return MakeError("watch " + dir + ": too many watched directories");
  }
  auto w = std::make_unique<DirWatch>();
  w->dir = dir;
  HANDLE h = CreateFileW(Widen(dir).c_str(), FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
  // An early return destroys `w`, which closes any handle it already owns.
  if (h == INVALID_HANDLE_VALUE) return OsError("watch", dir, static_cast<int>(GetLastError()));
  w->handle.reset(h);
  w->done.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!w->done) return SysError("CreateEvent");
  // The first request starts the recording of changes.
  if (auto st = w->StartRead(); !st) return st;
  impl_->dirs.push_back(std::move(w));
  return {};
}

Result<std::vector<DirWatcher::Event>> DirWatcher::Wait(std::chrono::milliseconds timeout,
                                                         bool& closed) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  closed = false;
  for (;;) {
    // The stop event comes first, followed by the event of each directory with an outstanding
    // request.
    std::vector<HANDLE> handles{impl_->stop.get()};
    {
      std::lock_guard lock(impl_->mu);
      if (impl_->closed) {
        closed = true;
        return std::vector<Event>{};
      }
      if (impl_->pending_error) return *std::exchange(impl_->pending_error, std::nullopt);
      for (const auto& w : impl_->dirs) {
        if (w->reading) handles.push_back(w->done.get());
      }
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // The wait is capped below INFINITE, so it always ends by the deadline.
    const DWORD ms = static_cast<DWORD>(std::clamp<int64_t>(left.count(), 0, INFINITE - 1));
    const DWORD ready = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(),
                                               FALSE, ms);
    if (ready == WAIT_FAILED) return SysError("WaitForMultipleObjects");

    std::lock_guard lock(impl_->mu);
    if (impl_->closed) {
      closed = true;
      return std::vector<Event>{};
    }
    std::vector<Event> events;
    for (const auto& w : impl_->dirs) {
      // Several requests may have finished, so each event is tested with a zero wait instead of
      // relying on the index that was returned.
      if (!w->reading || WaitForSingleObject(w->done.get(), 0) != WAIT_OBJECT_0) continue;
      // Only the first error is kept. The other directories are still collected and restarted.
      if (auto st = w->Collect(events); !st && !impl_->pending_error) {
        impl_->pending_error = st.error();
      }
    }
    if (events.empty() && impl_->pending_error) {
      return *std::exchange(impl_->pending_error, std::nullopt);
    }
    // A signalled event that produced no reportable events loops until the deadline.
    if (!events.empty() || ready == WAIT_TIMEOUT) return events;
  }
}

void DirWatcher::Close() {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return;
  impl_->closed = true;
  // Wakes a Wait that is blocked on the stop event.
  SetEvent(impl_->stop.get());
  // Each request is cancelled and waited for, and then its directory handle is closed.
  for (const auto& w : impl_->dirs) w->Cancel();
}

}  // namespace tollvane::platform
