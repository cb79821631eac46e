// Runs real SSH clients (OpenSSH, paramiko) from a test: a POSIX shell
// script, started directly on Linux and through Wine's Unix side for the
// Windows build, with its output and exit code collected through files.
#pragma once

#include <string>

namespace tollvane::testing {

struct ProgramResult {
  int exit_code = -1;  // -1: the script did not finish in time
  std::string output;  // standard output and error together
};

// Runs `script` with sh in a scratch directory of its own (also $HOME),
// with /usr/bin and /bin on the PATH; stops it after `timeout_seconds`.
ProgramResult RunShell(const std::string& script, int timeout_seconds = 60);

// Quotes a text for the shell.
std::string ShellQuote(const std::string& text);

// Starts `sh script_path` (a Unix path) in `unix_dir`; returns once started
// (or finished). Defined per platform.
bool LaunchShell(const std::string& script_path, const std::string& unix_dir);
// The name this process uses for a Unix path.
std::string LocalPath(const std::string& unix_path);

}  // namespace tollvane::testing
