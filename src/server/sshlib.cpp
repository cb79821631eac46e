#include "server/sshlib.h"

#include <libssh/libssh.h>

#include <mutex>

#include "platform/crypto.h"

namespace tollvane::server {

void EnsureSshLibrary() {
  // The static library used on Windows has no load-time constructor, and
  // libgcrypt must be initialised (quietly) before libssh's first use.
  static std::once_flag once;
  std::call_once(once, [] {
    platform::InitCrypto();
    ssh_init();
  });
}

}  // namespace tollvane::server
