/*
 * Linux DirWatcher built on a nonblocking inotify descriptor and an eventfd. Add registers
 * directories and maps each watch descriptor to its directory. Wait polls both descriptors outside
 * the lock, then drains one buffer of inotify records into Events under the lock. Close marks the
 * watcher closed, releases inotify and writes to the eventfd so a blocked poll returns. Errors
 * found while draining are held in pending_error: they are returned once no events are left to
 * report.
 */
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/dirwatch.h"
#include "platform/paths.h"
#include "platform/platform.h"

namespace tollvane::platform {
namespace {

// Owns one descriptor and closes the previous one on each reset. Copying is disabled, so a
// descriptor is never closed twice.
class Fd {
 public:
  Fd() = default;
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// IN_ONLYDIR makes Add fail when the path is not a directory.
constexpr uint32_t kWatchMask = IN_CREATE | IN_MODIFY | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_ATTRIB | IN_ONLYDIR;

// Several mask bits can combine in one Event: IN_MODIFY | IN_ATTRIB gives Written | Attributes.
unsigned OpsOf(uint32_t mask) {
  unsigned ops = 0;
  if (mask & (IN_CREATE | IN_MOVED_TO)) ops |= DirWatcher::Created;
  if (mask & IN_MODIFY) ops |= DirWatcher::Written;
  if (mask & IN_DELETE) ops |= DirWatcher::Removed;
  if (mask & IN_MOVED_FROM) ops |= DirWatcher::RenamedAway;
  if (mask & IN_ATTRIB) ops |= DirWatcher::Attributes;
  return ops;
}

Error SysError(const char* op, int code) {
  return MakeError(std::string(op) + ": " + ErrorText(code));
}

}  // namespace

struct DirWatcher::Impl {
  std::mutex mu;
  Fd inotify;  // released by Close
  // Lives until destruction, so that a Wait racing with Close still wakes.
  Fd wake;
  std::map<int, std::string> dirs;  // watch descriptor -> directory
  std::optional<Error> pending_error;
  bool closed = false;

  // Reads one buffer of queued notifications into `events` (bounded, so that
  // a flood of changes cannot keep Wait from returning); a watcher error is
  // left in `pending_error`.
  void Drain(std::vector<Event>& events);
};

void DirWatcher::Impl::Drain(std::vector<Event>& events) {
  // One read returns only whole records that fit, up to 64 KiB. The rest stay queued for the next
  // Drain.
  alignas(inotify_event) char buf[64 * 1024];
  ssize_t n;
  do {
    n = ::read(inotify.get(), buf, sizeof buf);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno != EAGAIN) pending_error = SysError("read inotify events", errno);
    return;
  }
  for (ssize_t off = 0; off < n;) {
    const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
    // Each record is the fixed header followed by `len` bytes of name, so the next record starts
    // after both.
    off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    // Events queued after the overflow (once there was room again) still count.
    if ((ev->mask & IN_Q_OVERFLOW) && !pending_error) {
      pending_error = MakeError("event queue overflow");
    }
    // The overflow record has no name, so after recording the error it is skipped by the test
    // below.
    auto dir = dirs.find(ev->wd);
    const unsigned ops = OpsOf(ev->mask);
    // Events without a name concern the directory itself (IN_IGNORED etc.).
    if (ev->len == 0 || ops == 0 || dir == dirs.end()) continue;
    events.push_back(Event{path::Join({dir->second, ev->name}), ops});
  }
}

DirWatcher::DirWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DirWatcher::~DirWatcher() { Close(); }

Result<std::unique_ptr<DirWatcher>> DirWatcher::Create() {
  auto impl = std::make_unique<Impl>();
  // Nonblocking, so Drain's read returns EAGAIN instead of waiting when nothing is queued.
  int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return SysError("inotify_init1", errno);
  impl->inotify.reset(fd);
  fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) return SysError("eventfd", errno);
  impl->wake.reset(fd);
  return std::unique_ptr<DirWatcher>(new DirWatcher(std::move(impl)));
}

Status DirWatcher::Add(const std::string& dir) {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return MakeError("watch " + dir + ": watcher closed");
  int wd = inotify_add_watch(impl_->inotify.get(), dir.c_str(), kWatchMask);
  if (wd < 0) return OsError("watch", dir, errno);
  // inotify hands back the same descriptor for a directory added twice, so the entry is simply
  // overwritten.
  impl_->dirs[wd] = dir;
  return {};
}

Result<std::vector<DirWatcher::Event>> DirWatcher::Wait(std::chrono::milliseconds timeout,
                                                         bool& closed) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout acts as zero: poll once and return.
  const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  closed = false;
  for (;;) {
    // The inotify slot starts at -1, which poll ignores, and is filled in under the lock.
    pollfd fds[2] = {{-1, POLLIN, 0}, {impl_->wake.get(), POLLIN, 0}};
    {
      std::lock_guard lock(impl_->mu);
      if (impl_->closed) {
        closed = true;
        return std::vector<Event>{};
      }
      if (impl_->pending_error) return *std::exchange(impl_->pending_error, std::nullopt);
      fds[0].fd = impl_->inotify.get();
    }
    // Rounding up keeps 0.4 ms of time left from becoming a zero-length poll before the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int ms = static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT_MAX));
    int ready = ::poll(fds, 2, ms);
    // An interrupted poll falls through and loops again, since `ready` is not 0.
    if (ready < 0 && errno != EINTR) return SysError("poll", errno);

    std::lock_guard lock(impl_->mu);
    if (impl_->closed) {
      closed = true;
      return std::vector<Event>{};
    }
    std::vector<Event> events;
    // The eventfd is only ever written by Close, which is caught just above, so a ready result
    // means inotify data here.
    if (ready > 0) impl_->Drain(events);
    // An error is held back while events were read with it, and it is returned at the start of the
    // next Wait.
    if (events.empty() && impl_->pending_error) {
      return *std::exchange(impl_->pending_error, std::nullopt);
    }
    // Readiness that yielded no reportable events, such as records without a name, waits again
    // until the deadline.
    if (!events.empty() || ready == 0) return events;
  }
}

void DirWatcher::Close() {
  std::lock_guard lock(impl_->mu);
  if (impl_->closed) return;
  impl_->closed = true;
  // Wait checks `closed` before using the descriptor again, so the number is not reused by this
  // watcher after the reset.
  impl_->inotify.reset();  // drops the watches with it
  const uint64_t one = 1;
  // The eventfd is never read, so it stays readable and any later poll on it returns at once.
  [[maybe_unused]] ssize_t n = ::write(impl_->wake.get(), &one, sizeof one);
}

}  // namespace tollvane::platform
