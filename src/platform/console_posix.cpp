/*
 * Reads a password line on POSIX by switching off terminal echo, reading one byte at a time up to
 * the newline, and then restoring the saved settings.
 */
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "platform/console.h"
#include "platform/platform.h"

namespace tollvane::platform {

Result<std::string> ReadPasswordLine() {
  struct termios saved {};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return MakeError(ErrorText(errno));
  struct termios quiet = saved;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  // ICANON makes read deliver input only after Enter, and ISIG keeps Ctrl+C working while echo is
  // off.
  quiet.c_lflag |= ICANON | ISIG;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) return MakeError(ErrorText(errno));

  std::string line;
  int error = 0;
  for (;;) {
    char c;
    const ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    // n == 0 is end of input: the characters read so far become the result.
    if (n <= 0 || c == '\n') break;
    line.push_back(c);
  }
  ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  // The saved terminal settings have already been restored on every way out of the loop.
  if (error != 0) return MakeError(ErrorText(error));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace tollvane::platform
