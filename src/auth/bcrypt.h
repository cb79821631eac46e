// bcrypt password hashes (the eksblowfish algorithm) in the modular-crypt form
// "$2a$12$" + 22 salt characters + 31 hash characters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tollvane::auth {

inline constexpr int kBcryptCost = 12;
inline constexpr int kBcryptMinCost = 4;
inline constexpr int kBcryptMaxCost = 31;
// bcrypt keys Blowfish with at most 72 bytes; longer passwords are refused
// rather than silently cut.
inline constexpr size_t kBcryptMaxPasswordBytes = 72;

using BcryptSalt = std::array<uint8_t, 16>;

// Hashes a password with cost 12 and a fresh random salt. Fails with
// "password cannot be empty" or "failed to hash password: <cause>" (a password
// longer than 72 bytes).
Result<std::string> HashPassword(std::string_view password);

// True when the password matches a "$2a$", "$2b$" or "$2y$" hash of cost 4-31.
// A malformed hash, an empty password and a password longer than 72 bytes
// (which no hash made here can match) give false.
bool VerifyPassword(std::string_view hash, std::string_view password);

// The hash of a password (0-72 bytes) with the given cost and salt, as
// "$2a$" text. Fails on a longer password or a cost outside 4-31.
Result<std::string> BcryptHash(std::string_view password, int cost, const BcryptSalt& salt);

}  // namespace tollvane::auth
