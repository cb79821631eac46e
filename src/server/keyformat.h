// Private-key encodings: PKCS#8 (RFC 5208, RFC 8410), PKCS#1 RSA (RFC 8017)
// and the OpenSSH private-key format. Pure byte work, no cryptography.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"

namespace tollvane::server {

struct Ed25519PrivateKey {
  std::string seed;        // 32 bytes: the private key of RFC 8032
  std::string public_key;  // 32 bytes
};

// Big-endian magnitudes in the roles PKCS#1 gives them (p is prime1,
// qinv is q^-1 mod p).
struct RsaPrivateKey {
  std::string n, e, d, p, q, dp, dq, qinv;
};

std::string MarshalPkcs1(const RsaPrivateKey& key);
// PrivateKeyInfo DER; fails on a key with missing or misshapen parts.
Result<std::string> MarshalPkcs8(const RsaPrivateKey& key);
Result<std::string> MarshalPkcs8(const Ed25519PrivateKey& key);

// What a PrivateKeyInfo holds: an Ed25519 seed or an RSAPrivateKey (PKCS#1
// DER, checked for shape only).
struct Pkcs8Key {
  enum class Algorithm { kEd25519, kRsa } algorithm;
  std::string key;
};
Result<Pkcs8Key> ParsePkcs8(std::string_view der);

// The unencrypted "openssh-key-v1" blob of an Ed25519 key, without comment.
std::string MarshalOpenSsh(const Ed25519PrivateKey& key);
// The cipher an "openssh-key-v1" blob is encrypted with ("none" if it is not).
Result<std::string> OpenSshCipher(std::string_view blob);

}  // namespace tollvane::server
