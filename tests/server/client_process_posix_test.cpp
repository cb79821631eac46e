// Starting the client scripts on Linux.
#include <spawn.h>
#include <sys/wait.h>

#include "client_process.h"

extern char** environ;

namespace tollvane::testing {

bool LaunchShell(const std::string& script_path, const std::string&) {
  const char* argv[] = {"sh", script_path.c_str(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
    return false;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

std::string LocalPath(const std::string& unix_path) { return unix_path; }

}  // namespace tollvane::testing
