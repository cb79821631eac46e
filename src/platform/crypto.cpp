#include "platform/crypto.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>

namespace tollvane::platform {
namespace {

// libgcrypt's own notes (on Windows, e.g. advice to run "diskperf -y" when
// its entropy gatherer finds no disk statistics) would land in the middle of
// the programs' exact output; only its warnings and errors are passed on.
void LogHandler(void*, int level, const char* format, va_list args) {
  if (level == GCRY_LOG_INFO || level == GCRY_LOG_DEBUG) return;
  std::vfprintf(stderr, format, args);
}

}  // namespace

void InitCrypto() {
  static const bool ready = [] {
    gcry_set_log_handler(LogHandler, nullptr);
    return gcry_check_version(nullptr) != nullptr;
  }();
  (void)ready;
}

}  // namespace tollvane::platform
