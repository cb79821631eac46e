// One-time set-up of libgcrypt, the source of random numbers and key
// generation; call before any other libgcrypt use (it is cheap to repeat).
#pragma once

namespace tollvane::platform {

void InitCrypto();

}  // namespace tollvane::platform
