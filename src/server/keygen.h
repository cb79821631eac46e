// Key pairs from libgcrypt's cryptographically secure random source.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "server/keyformat.h"

namespace tollvane::server {

Result<Ed25519PrivateKey> GenerateEd25519();
Result<RsaPrivateKey> GenerateRsa(int64_t bits);
// The public key that belongs to a 32-byte Ed25519 seed.
Result<std::string> Ed25519PublicKey(std::string_view seed);

}  // namespace tollvane::server
