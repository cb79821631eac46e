#include "server/hostkeys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libssh/server.h>

#include <filesystem>
#include <future>
#include <thread>

#include "capture_log.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "platform/socket.h"
#include "server/der.h"
#include "server/keyformat.h"
#include "server/pem.h"
#include "testutil/temp_dir.h"

namespace tollvane::server {
namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;
using tollvane::testing::CaptureLog;
using tollvane::testing::TempDir;

// RFC 8410 section 10.3: an Ed25519 private key in PKCS#8.
constexpr char kRfc8410Key[] =
    "-----BEGIN PRIVATE KEY-----\n"
    "MC4CAQAwBQYDK2VwBCIEINTuctv5E1hK1bbY8fdp+K06/nwoy/HU++CXqI9EdVhC\n"
    "-----END PRIVATE KEY-----\n";

std::string ReadAll(const std::string& path) {
  auto data = platform::ReadFile(path);
  EXPECT_TRUE(data.ok()) << path;
  return data.ok() ? *data : "";
}

void Write(const std::string& path, std::string_view data) {
  ASSERT_TRUE(platform::WriteFile(path, data, 0600).ok()) << path;
}

bool Exists(const std::string& path) { return platform::Stat(path).ok(); }

// The PKCS#8 PEM shape: the two labels, base64 lines of 64 characters (the
// last one shorter or equal), a single LF after each line, nothing else.
void ExpectPkcs8Pem(const std::string& text) {
  ASSERT_THAT(text, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
  ASSERT_THAT(text, EndsWith("-----END PRIVATE KEY-----\n"));
  EXPECT_EQ(text.find('\r'), std::string::npos);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_GE(lines.size(), 3u);
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    if (i + 2 < lines.size()) {
      EXPECT_EQ(lines[i].size(), 64u) << "line " << i;
    } else {
      EXPECT_LE(lines[i].size(), 64u);
      EXPECT_GT(lines[i].size(), 0u);
    }
  }
}

// Size in bits of the modulus of an RSA key file written by the loader.
size_t RsaBits(const std::string& path) {
  auto block = pem::Decode(ReadAll(path));
  EXPECT_TRUE(block.ok());
  auto key = ParsePkcs8(block->bytes);
  EXPECT_TRUE(key.ok());
  EXPECT_EQ(key->algorithm, Pkcs8Key::Algorithm::kRsa);
  der::Reader outer(key->key);
  auto rsa = outer.Read(der::kSequence);
  der::Reader fields(*rsa);
  (void)fields.ReadSmallInteger();
  auto n = fields.ReadUnsignedInteger();
  EXPECT_TRUE(n.ok());
  size_t bits = n->size() * 8;
  for (auto top = static_cast<uint8_t>((*n)[0]); !(top & 0x80); top <<= 1) --bits;
  return bits;
}

// Runs one SSH key exchange on 127.0.0.1 with `key` as the server's only
// host key and the client offering only `algorithm`; the client checks the
// server's signature. Returns the fingerprint of the key the client saw.
std::string FingerprintSeenByClient(HostKey key, const char* algorithm) {
  int port = 0;
  {
    auto probe = net::ListenTCP("127.0.0.1:0");
    EXPECT_TRUE(probe.ok());
    port = probe->LocalPort();
  }
  ssh_bind bind = ssh_bind_new();
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
  EXPECT_EQ(ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key.key.release()), SSH_OK);
  EXPECT_EQ(ssh_bind_listen(bind), SSH_OK) << ssh_get_error(bind);

  std::promise<void> client_done;
  std::thread server([&] {
    ssh_session session = ssh_new();
    if (ssh_bind_accept(bind, session) == SSH_OK && ssh_handle_key_exchange(session) == SSH_OK) {
      client_done.get_future().wait();
    }
    ssh_disconnect(session);
    ssh_free(session);
  });

  std::string seen;
  ssh_session client = ssh_new();
  ssh_options_set(client, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(client, SSH_OPTIONS_PORT, &port);
  ssh_options_set(client, SSH_OPTIONS_HOSTKEYS, algorithm);
  const int rc = ssh_connect(client);
  EXPECT_EQ(rc, SSH_OK) << ssh_get_error(client);
  ssh_key server_key = nullptr;
  if (rc == SSH_OK && ssh_get_server_publickey(client, &server_key) == SSH_OK) {
    char* fingerprint = nullptr;
    unsigned char* hash = nullptr;
    size_t hash_len = 0;
    ssh_get_publickey_hash(server_key, SSH_PUBLICKEY_HASH_SHA256, &hash, &hash_len);
    fingerprint = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, hash_len);
    seen = fingerprint;
    ssh_string_free_char(fingerprint);
    ssh_clean_pubkey_hash(&hash);
    ssh_key_free(server_key);
  }
  client_done.set_value();
  ssh_disconnect(client);
  ssh_free(client);
  server.join();
  ssh_bind_free(bind);
  return seen;
}

class HostKeysTest : public ::testing::Test {
 protected:
  TempDir dir_;
  CaptureLog log_;
  std::string ed_path_ = dir_.Path("keys/sub/host_ed25519");
  std::string rsa_path_ = dir_.Path("keys/sub/host_rsa");
};

TEST_F(HostKeysTest, GeneratesBothKeysThenLoadsTheSameFiles) {
  auto keys = loadOrGenerateHostKeys(ed_path_, rsa_path_, 2048, log_.logger);
  ASSERT_TRUE(keys.ok()) << keys.error().message;
  ASSERT_EQ(keys->size(), 2u);
  EXPECT_EQ(ssh_key_type((*keys)[0].key.get()), SSH_KEYTYPE_ED25519);
  EXPECT_EQ(ssh_key_type((*keys)[1].key.get()), SSH_KEYTYPE_RSA);
  EXPECT_EQ(log_.Messages(),
            (std::vector<std::string>{"generating ed25519 host key", "generated ed25519 host key",
                                      "generating rsa host key", "generated rsa host key"}));
  EXPECT_EQ(log_.Attr("generating ed25519 host key", "path"), ed_path_);
  EXPECT_EQ(log_.Attr("generating rsa host key", "bits"), "2048");
  EXPECT_EQ(log_.Attr("generated rsa host key", "bits"), "2048");
  EXPECT_EQ(log_.Attr("generated rsa host key", "fingerprint"), (*keys)[1].fingerprint);
  EXPECT_EQ(log_.Attr("generated ed25519 host key", "fingerprint"), (*keys)[0].fingerprint);
  for (const auto& key : *keys) {
    EXPECT_THAT(key.fingerprint, StartsWith("SHA256:"));
    EXPECT_EQ(key.fingerprint.size(), 7u + 43u) << key.fingerprint;
  }

  const std::string ed_text = ReadAll(ed_path_);
  const std::string rsa_text = ReadAll(rsa_path_);
  ExpectPkcs8Pem(ed_text);
  ExpectPkcs8Pem(rsa_text);
  EXPECT_EQ(RsaBits(rsa_path_), 2048u);

  for (int run = 0; run < 2; ++run) {
    CaptureLog again;
    auto reloaded = loadOrGenerateHostKeys(ed_path_, rsa_path_, 2048, again.logger);
    ASSERT_TRUE(reloaded.ok()) << reloaded.error().message;
    EXPECT_EQ(again.Messages(),
              (std::vector<std::string>{"loaded ed25519 host key", "loaded rsa host key"}));
    EXPECT_EQ(again.Attr("loaded rsa host key", "path"), rsa_path_);
    EXPECT_EQ(again.Attr("loaded ed25519 host key", "fingerprint"), (*keys)[0].fingerprint);
    EXPECT_EQ((*reloaded)[0].fingerprint, (*keys)[0].fingerprint);
    EXPECT_EQ((*reloaded)[1].fingerprint, (*keys)[1].fingerprint);
    EXPECT_EQ(ReadAll(ed_path_), ed_text);
    EXPECT_EQ(ReadAll(rsa_path_), rsa_text);
  }

  config::HostKeyConfig cfg{ed_path_, rsa_path_, 2048};
  EXPECT_EQ(GetHostKeyFingerprints(cfg),
            (std::map<std::string, std::string>{{"ed25519", (*keys)[0].fingerprint},
                                                {"rsa", (*keys)[1].fingerprint}}));
}

TEST_F(HostKeysTest, KeysSignHandshakes) {
  auto keys = loadOrGenerateHostKeys(ed_path_, rsa_path_, 2048, log_.logger);
  ASSERT_TRUE(keys.ok()) << keys.error().message;
  const std::string ed_fingerprint = (*keys)[0].fingerprint;
  const std::string rsa_fingerprint = (*keys)[1].fingerprint;
  EXPECT_EQ(FingerprintSeenByClient(std::move((*keys)[0]), "ssh-ed25519"), ed_fingerprint);
  EXPECT_EQ(FingerprintSeenByClient(std::move((*keys)[1]), "rsa-sha2-256"), rsa_fingerprint);

  // The same keys read back from their files.
  auto reloaded = loadOrGenerateHostKeys(ed_path_, rsa_path_, 2048, log_.logger);
  ASSERT_TRUE(reloaded.ok()) << reloaded.error().message;
  EXPECT_EQ(FingerprintSeenByClient(std::move((*reloaded)[0]), "ssh-ed25519"), ed_fingerprint);
  EXPECT_EQ(FingerprintSeenByClient(std::move((*reloaded)[1]), "rsa-sha2-512"), rsa_fingerprint);
}

TEST_F(HostKeysTest, SmallRsaSizesBecome4096) {
  for (int64_t bits : {1024, 0}) {
    TempDir dir;
    CaptureLog log;
    auto key = loadOrGenRSA(dir.Path("host_rsa"), bits, log.logger);
    ASSERT_TRUE(key.ok()) << key.error().message;
    EXPECT_EQ(log.Attr("generating rsa host key", "bits"), "4096") << bits;
    EXPECT_EQ(log.Attr("generated rsa host key", "bits"), "4096") << bits;
    EXPECT_EQ(RsaBits(dir.Path("host_rsa")), 4096u) << bits;
  }
  CaptureLog log;
  auto key = loadOrGenRSA(dir_.Path("host_rsa"), 3072, log.logger);
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ(log.Attr("generated rsa host key", "bits"), "3072");
  EXPECT_EQ(RsaBits(dir_.Path("host_rsa")), 3072u);
}

TEST_F(HostKeysTest, OnlyTheMissingKeyIsGenerated) {
  ASSERT_TRUE(loadOrGenEd25519(ed_path_, log_.logger).ok());
  const std::string ed_text = ReadAll(ed_path_);
  CaptureLog log;
  auto keys = loadOrGenerateHostKeys(ed_path_, rsa_path_, 2048, log.logger);
  ASSERT_TRUE(keys.ok()) << keys.error().message;
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"loaded ed25519 host key", "generating rsa host key",
                                      "generated rsa host key"}));
  EXPECT_EQ(ReadAll(ed_path_), ed_text);
}

TEST_F(HostKeysTest, AnyKindOfKeyServesInEitherRole) {
  ASSERT_TRUE(loadOrGenRSA(rsa_path_, 2048, log_.logger).ok());
  CaptureLog log;
  auto keys = loadOrGenerateHostKeys(rsa_path_, rsa_path_, 2048, log.logger);
  ASSERT_TRUE(keys.ok()) << keys.error().message;
  EXPECT_EQ(log.Messages(),
            (std::vector<std::string>{"loaded ed25519 host key", "loaded rsa host key"}));
  EXPECT_EQ(ssh_key_type((*keys)[0].key.get()), SSH_KEYTYPE_RSA);
  EXPECT_EQ((*keys)[0].fingerprint, (*keys)[1].fingerprint);
}

TEST_F(HostKeysTest, ReadsAStandardPkcs8Ed25519Key) {
  auto key = ParseHostKey(kRfc8410Key);
  ASSERT_TRUE(key.ok()) << key.error().message;
  EXPECT_EQ(ssh_key_type(key->key.get()), SSH_KEYTYPE_ED25519);
  // ssh-keygen -lf of the OpenSSH public key line for this key's public
  // key 19bf44096984cdfe8541bac167dc3b96c85086aa30b6b6cb0c5c38ad703166e1.
  EXPECT_EQ(key->fingerprint, "SHA256:ebCT4wkJOqO5AIlHG03cHvn3Cr3ZZEEh8m81duHhR3Q");
}

TEST_F(HostKeysTest, ErrorsNameTheKeyAndTheStep) {
  const std::string garbage =
      "-----BEGIN PRIVATE KEY-----\nnot base64!\n-----END PRIVATE KEY-----\n";
  const struct {
    const char* name;
    std::function<void(const std::string& ed, const std::string& rsa)> setup;
    std::function<std::string(const std::string& ed, const std::string& rsa)> prefix;
    bool ed_kept;  // the Ed25519 key file exists afterwards
  } cases[] = {
      {"ed25519 path is a directory",
       [](const std::string& ed, const std::string&) {
         std::filesystem::create_directories(std::filesystem::u8path(ed));
       },
       [](const std::string& ed, const std::string&) {
         return "ed25519 key: cannot read ed25519 key " + ed + ": ";
       },
       true},
      {"rsa path is a directory",
       [](const std::string&, const std::string& rsa) {
         std::filesystem::create_directories(std::filesystem::u8path(rsa));
       },
       [](const std::string&, const std::string& rsa) {
         return "rsa key: cannot read rsa key " + rsa + ": ";
       },
       true},
      {"ed25519 file is garbage",
       [&](const std::string& ed, const std::string&) {
         std::filesystem::create_directories(std::filesystem::u8path(ed).parent_path());
         Write(ed, garbage);
       },
       [](const std::string& ed, const std::string&) {
         return "ed25519 key: existing ed25519 key " + ed + " is unreadable: ";
       },
       true},
      {"rsa file is empty",
       [](const std::string&, const std::string& rsa) {
         std::filesystem::create_directories(std::filesystem::u8path(rsa).parent_path());
         Write(rsa, "");
       },
       [](const std::string&, const std::string& rsa) {
         return "rsa key: existing rsa key " + rsa + " is unreadable: ";
       },
       true},
      {"ed25519 directory cannot be made",
       [](const std::string& ed, const std::string&) {
         // The folder that should hold the keys is a file.
         Write(path::Dir(ed), "x");
       },
       [](const std::string&, const std::string&) {
         return std::string("ed25519 key: failed to create key directory: ");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string ed = dir.Path("keys/host_ed25519");
    const std::string rsa = dir.Path("keys/host_rsa");
    c.setup(ed, rsa);
    CaptureLog log;
    auto keys = loadOrGenerateHostKeys(ed, rsa, 2048, log.logger);
    ASSERT_FALSE(keys.ok());
    const std::string message = keys.error().message;
    EXPECT_THAT(message, StartsWith(c.prefix(ed, rsa)));
    if (message.find(" is unreadable: ") != std::string::npos) {
      EXPECT_THAT(message, EndsWith(" (remove the file to regenerate)"));
    }
    EXPECT_EQ(Exists(ed), c.ed_kept);
    // A failing Ed25519 key stops the load before the RSA key is looked at.
    if (message.starts_with("ed25519")) {
      EXPECT_FALSE(Exists(rsa));
    }
  }
}

TEST_F(HostKeysTest, DamagedFilesAreUnreadableNotReplaced) {
  ASSERT_TRUE(loadOrGenEd25519(ed_path_, log_.logger).ok());
  const std::string whole = ReadAll(ed_path_);
  const std::string damaged[] = {
      whole.substr(0, whole.size() / 2),  // an interrupted write
      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n",
      "-----BEGIN PUBLIC KEY-----\n" + whole.substr(28),
      "just text\n",
  };
  for (const auto& text : damaged) {
    Write(ed_path_, text);
    CaptureLog log;
    auto key = loadOrGenEd25519(ed_path_, log.logger);
    ASSERT_FALSE(key.ok()) << text;
    EXPECT_THAT(key.error().message,
                StartsWith("existing ed25519 key " + ed_path_ + " is unreadable: "));
    EXPECT_TRUE(log.Messages().empty());
    EXPECT_EQ(ReadAll(ed_path_), text);
  }
}

TEST_F(HostKeysTest, FingerprintsOnlyReadExistingFiles) {
  config::HostKeyConfig cfg{ed_path_, rsa_path_, 2048};
  EXPECT_TRUE(GetHostKeyFingerprints(cfg).empty());
  EXPECT_FALSE(Exists(dir_.Path("keys")));

  ASSERT_TRUE(loadOrGenRSA(rsa_path_, 2048, log_.logger).ok());
  auto table = GetHostKeyFingerprints(cfg);
  ASSERT_EQ(table.size(), 1u);
  ASSERT_TRUE(table.count("rsa"));
  EXPECT_EQ(GetHostKeyFingerprints(cfg), table);
  EXPECT_FALSE(Exists(ed_path_));

  Write(ed_path_, "garbage");
  EXPECT_EQ(GetHostKeyFingerprints(cfg), table);
  EXPECT_EQ(ReadAll(ed_path_), "garbage");
}

}  // namespace
}  // namespace tollvane::server
