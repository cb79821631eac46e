#include "server/sshlib.h"

#include <gcrypt.h>
#include <libssh/libssh.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace tollvane::server {
namespace {

// libgcrypt writes notes to standard error, which also carries the server's
// log lines; its Windows entropy gatherer, for one, prints "NOTE: you should
// run 'diskperf -y'..." on every slow poll where disk statistics are off (as
// under Wine). Only its warnings and errors are shown.
void gcryptLog(void*, int level, const char* format, va_list args) {
  if (level == GCRY_LOG_INFO || level == GCRY_LOG_DEBUG) return;
  std::vfprintf(stderr, format, args);
}

}  // namespace

void EnsureSshLibrary() {
  // The static library used on Windows has no load-time constructor, and
  // libgcrypt must be initialised before its first use.
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_set_log_handler(gcryptLog, nullptr);
    ssh_init();
  });
}

}  // namespace tollvane::server
