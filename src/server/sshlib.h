// One-time set-up of libssh and, through it, of libgcrypt.
#pragma once

namespace tollvane::server {

// Safe to call from any thread, any number of times.
void EnsureSshLibrary();

}  // namespace tollvane::server
