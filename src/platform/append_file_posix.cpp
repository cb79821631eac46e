/*
 * POSIX implementation of AppendFile over a file descriptor kept in handle_. O_APPEND makes every
 * write land at the current end of the file.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/append_file.h"
#include "platform/platform.h"

namespace tollvane::platform {

Result<AppendFile> AppendFile::Open(const std::string& path, int mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, mode);
  if (fd < 0) return OsError("open", path, errno);
  return AppendFile(fd, path);
}

Result<uint64_t> AppendFile::Size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return OsError("stat", path_, errno);
  return static_cast<uint64_t>(st.st_size);
}

Status AppendFile::Write(std::string_view data, size_t& written) {
  written = 0;
  // write may accept fewer bytes than asked, so the loop resumes after the bytes already counted.
  // EINTR is retried.
  while (written < data.size()) {
    const ssize_t n =
        ::write(static_cast<int>(handle_), data.data() + written, data.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("write", path_, errno);
    }
    written += static_cast<size_t>(n);
  }
  return {};
}

Status AppendFile::Close() {
  if (handle_ == kNone) return {};
  // handle_ becomes kNone before close runs, so a second Close returns success even when this
  // close failed.
  const int fd = static_cast<int>(std::exchange(handle_, kNone));
  if (::close(fd) != 0) return OsError("close", path_, errno);
  return {};
}

}  // namespace tollvane::platform
