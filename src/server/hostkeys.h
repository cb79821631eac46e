// The server's two host keys: an Ed25519 key and an RSA key, each in a
// PKCS#8 PEM file of its own, generated on the first start and kept as
// they are from then on.
#pragma once

#include <libssh/libssh.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "config/config.h"
#include "logging/logging.h"
#include "platform/result.h"

namespace tollvane::server {

struct SshKeyFree {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
using UniqueSshKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SshKeyFree>;

// A private host key as libssh holds it. ssh_bind_options_set with
// SSH_BIND_OPTIONS_IMPORT_KEY takes ownership of the key it is given: hand
// it `key.release()`.
struct HostKey {
  UniqueSshKey key;
  // "SHA256:" and the unpadded base64 of the SHA-256 of the public key's
  // SSH wire encoding, as ssh-keygen -l prints it.
  std::string fingerprint;
};

// Ed25519 first, RSA second. Stops at the first failure ("ed25519 key: ..."
// or "rsa key: ..."); a key generated before it stays on disk.
Result<std::vector<HostKey>> loadOrGenerateHostKeys(const std::string& ed25519_path,
                                                    const std::string& rsa_path, int64_t rsa_bits,
                                                    logging::Logger& log);
Result<HostKey> loadOrGenEd25519(const std::string& path, logging::Logger& log);
// Sizes below 2048 bits become 4096.
Result<HostKey> loadOrGenRSA(const std::string& path, int64_t bits, logging::Logger& log);

// Key name ("ed25519", "rsa") to fingerprint, for each key file that can be
// read and parsed. Only reads: never generates, writes or logs, so any
// program may call it while the server runs.
std::map<std::string, std::string> GetHostKeyFingerprints(const config::HostKeyConfig& cfg);

// The private key in a key file's text: PKCS#8, PKCS#1 RSA, SEC1 EC or
// the OpenSSH format, unencrypted.
Result<HostKey> ParseHostKey(std::string_view text);

}  // namespace tollvane::server
