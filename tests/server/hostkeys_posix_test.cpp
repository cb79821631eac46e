// Host-key files checked against OpenSSL and OpenSSH's own tools.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "capture_log.h"
#include "platform/base64.h"
#include "platform/platform.h"
#include "server/hostkeys.h"
#include "testutil/temp_dir.h"

namespace tollvane::server {
namespace {

using ::testing::StartsWith;
using tollvane::testing::CaptureLog;
using tollvane::testing::TempDir;

struct Output {
  int status = -1;
  std::string out;
};

// Runs a shell command; standard error is dropped unless the command
// redirects it.
Output RunCommand(const std::string& command) {
  Output result;
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (!pipe) return result;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) result.out.append(buf, n);
  result.status = pclose(pipe);
  return result;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

// The second word of `ssh-keygen -lf`: "SHA256:...".
std::string KeygenFingerprint(const std::string& path) {
  Output r = RunCommand("ssh-keygen -lf " + Quote(path));
  EXPECT_EQ(r.status, 0) << "ssh-keygen -lf " << path;
  const size_t start = r.out.find(' ') + 1;
  return r.out.substr(start, r.out.find(' ', start) - start);
}

// OpenSSH 9.2's ssh-keygen does not read PKCS#8 Ed25519 files: OpenSSL
// extracts the public key, and ssh-keygen fingerprints its OpenSSH line.
std::string KeygenFingerprintOfEd25519Pkcs8(const std::string& path, const TempDir& dir) {
  Output der = RunCommand("openssl pkey -in " + Quote(path) + " -pubout -outform DER");
  EXPECT_EQ(der.status, 0);
  EXPECT_EQ(der.out.size(), 44u);
  auto put_string = [](std::string& out, std::string_view s) {
    const auto n = static_cast<uint32_t>(s.size());
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((n >> shift) & 0xFF);
    out += s;
  };
  std::string wire;
  put_string(wire, "ssh-ed25519");
  put_string(wire, std::string_view(der.out).substr(der.out.size() - 32));
  const std::string pub = dir.Path("from-openssl.pub");
  EXPECT_TRUE(
      platform::WriteFile(pub, "ssh-ed25519 " + platform::Base64Encode(wire) + "\n", 0644).ok());
  return KeygenFingerprint(pub);
}

int Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(HostKeysToolsTest, GeneratedFilesSatisfyOpenSslAndSshKeygen) {
  TempDir dir;
  CaptureLog log;
  const std::string ed = dir.Path("new/host_ed25519");
  const std::string rsa = dir.Path("new/host_rsa");
  auto keys = loadOrGenerateHostKeys(ed, rsa, 2048, log.logger);
  ASSERT_TRUE(keys.ok()) << keys.error().message;
  for (const auto& path : {ed, rsa}) {
    EXPECT_EQ(RunCommand("openssl pkey -in " + Quote(path) + " -noout").status, 0) << path;
    EXPECT_EQ(RunCommand("openssl pkey -in " + Quote(path) + " -check -noout").status, 0) << path;
    EXPECT_EQ(Mode(path), 0600) << path;
  }
  EXPECT_EQ(Mode(dir.Path("new")), 0700);
  EXPECT_THAT(RunCommand("openssl pkey -in " + Quote(ed) + " -noout -text").out,
              StartsWith("ED25519 Private-Key:"));
  EXPECT_THAT(RunCommand("openssl pkey -in " + Quote(rsa) + " -noout -text").out,
              StartsWith("Private-Key: (2048 bit, 2 primes)"));

  EXPECT_EQ((*keys)[0].fingerprint, KeygenFingerprintOfEd25519Pkcs8(ed, dir));
  EXPECT_EQ((*keys)[1].fingerprint, KeygenFingerprint(rsa));
}

TEST(HostKeysToolsTest, ExistingFolderKeepsItsMode) {
  TempDir dir;
  const std::string folder = dir.Path("shared");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  CaptureLog log;
  ASSERT_TRUE(loadOrGenEd25519(folder + "/host_ed25519", log.logger).ok());
  EXPECT_EQ(Mode(folder), 0755);
  EXPECT_EQ(Mode(folder + "/host_ed25519"), 0600);
}

TEST(HostKeysToolsTest, LoadsKeyFilesMadeByOtherTools) {
  enum class Reference { kPubFile, kKeyFile, kEd25519Pkcs8 };
  const struct {
    const char* command;  // %s is the key path
    const char* first_line;
    Reference reference;
  } cases[] = {
      {"ssh-keygen -q -t ed25519 -N '' -C '' -f %s", "-----BEGIN OPENSSH PRIVATE KEY-----",
       Reference::kPubFile},
      {"ssh-keygen -q -t rsa -b 2048 -N '' -f %s", "-----BEGIN OPENSSH PRIVATE KEY-----",
       Reference::kPubFile},
      {"ssh-keygen -q -t ecdsa -N '' -f %s", "-----BEGIN OPENSSH PRIVATE KEY-----",
       Reference::kPubFile},
      {"ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f %s", "-----BEGIN RSA PRIVATE KEY-----",
       Reference::kPubFile},
      {"ssh-keygen -q -t ecdsa -m PEM -N '' -f %s", "-----BEGIN EC PRIVATE KEY-----",
       Reference::kPubFile},
      {"openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out %s",
       "-----BEGIN PRIVATE KEY-----", Reference::kKeyFile},
      {"openssl genpkey -algorithm ed25519 -out %s", "-----BEGIN PRIVATE KEY-----",
       Reference::kEd25519Pkcs8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    TempDir dir;
    const std::string path = dir.Path("host_ed25519");
    char command[512];
    std::snprintf(command, sizeof command, c.command, Quote(path).c_str());
    ASSERT_EQ(RunCommand(command).status, 0);
    ::chmod(path.c_str(), 0600);
    const std::string before = *platform::ReadFile(path);
    ASSERT_THAT(before, StartsWith(c.first_line));

    CaptureLog log;
    auto key = loadOrGenEd25519(path, log.logger);
    ASSERT_TRUE(key.ok()) << key.error().message;
    EXPECT_EQ(log.Messages(), std::vector<std::string>{"loaded ed25519 host key"});
    EXPECT_EQ(*platform::ReadFile(path), before);

    std::string expected;
    switch (c.reference) {
      case Reference::kPubFile:
        expected = KeygenFingerprint(path + ".pub");
        break;
      case Reference::kKeyFile:
        expected = KeygenFingerprint(path);
        break;
      case Reference::kEd25519Pkcs8:
        expected = KeygenFingerprintOfEd25519Pkcs8(path, dir);
        break;
    }
    EXPECT_EQ(key->fingerprint, expected);
    EXPECT_EQ(log.Attr("loaded ed25519 host key", "fingerprint"), expected);
  }
}

TEST(HostKeysToolsTest, PassphraseProtectedKeysAreUnreadable) {
  for (const char* command : {
           "ssh-keygen -q -t ed25519 -N secret -f %s",
           "ssh-keygen -q -t rsa -b 2048 -m PEM -N secret -f %s",
           "openssl genpkey -algorithm ed25519 -aes256 -pass pass:secret -out %s",
       }) {
    SCOPED_TRACE(command);
    TempDir dir;
    const std::string path = dir.Path("host_rsa");
    char line[512];
    std::snprintf(line, sizeof line, command, Quote(path).c_str());
    ASSERT_EQ(RunCommand(line).status, 0);
    CaptureLog log;
    auto key = loadOrGenRSA(path, 2048, log.logger);
    ASSERT_FALSE(key.ok());
    EXPECT_EQ(key.error().message, "existing rsa key " + path +
                                       " is unreadable: this private key is passphrase protected"
                                       " (remove the file to regenerate)");
  }
}

TEST(HostKeysToolsTest, WriteFailureIsReported) {
  TempDir dir;
  const std::string ed = dir.Path("host_ed25519");
  // A link to a file in a folder that does not exist: reading finds no
  // file, creating it fails.
  ASSERT_EQ(::symlink(dir.Path("missing/target").c_str(), ed.c_str()), 0);
  CaptureLog log;
  auto keys = loadOrGenerateHostKeys(ed, dir.Path("host_rsa"), 2048, log.logger);
  ASSERT_FALSE(keys.ok());
  EXPECT_THAT(keys.error().message, StartsWith("ed25519 key: failed to write key: open " + ed));
  EXPECT_FALSE(platform::Stat(dir.Path("host_rsa")).ok());
}

}  // namespace
}  // namespace tollvane::server
