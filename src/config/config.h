// The configuration record shared by every program, and its file
// tollvane.json in the machine-wide data directory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/duration.h"
#include "platform/result.h"

namespace tollvane::config {

// Absent (null in the file) and empty are different: an absent list is
// written back as null, an empty one as [].
using TextList = std::optional<std::vector<std::string>>;

struct HostKeyConfig {
  std::string Ed25519Path;
  std::string RSAPath;
  int64_t RSABits = 4096;
};

struct CryptoConfig {
  TextList Ciphers;
  TextList MACs;
  TextList KeyExchanges;
};

struct RateLimitConfig {
  bool Enabled = true;
  int64_t MaxAttempts = 10;
  int64_t WindowSeconds = 600;
  int64_t BanSeconds = 60;
};

struct WebUIConfig {
  bool Enabled = true;
  std::string ListenAddr = "127.0.0.1:8443";
  std::string AdminUser = "admin";
  std::string AdminHash;
};

struct SyslogConfig {
  bool Enabled = false;
  std::string Address;
  std::string Protocol = "udp";
  int64_t Facility = 16;
  std::string Tag = "tollvane";
};

struct LogConfig {
  std::string Level = "info";
  std::string FilePath;
  int64_t MaxSizeMB = 50;
  bool EnableEventLog = true;
  bool LogFileOps = true;
  SyslogConfig Syslog;
};

struct Config {
  std::string ListenAddr = "0.0.0.0:2222";
  int64_t MaxConnections = 100;
  Duration IdleTimeout = Duration::Minutes(10);
  HostKeyConfig HostKeys;
  CryptoConfig Crypto;
  std::string DataDir;
  std::string LogDir;
  std::string UsersFile;
  RateLimitConfig RateLimit;
  WebUIConfig WebUI;
  LogConfig Logging;

  // Checks the record and repairs two values in place (connection limit,
  // RSA key size).
  Status Validate();
};

std::string DefaultDataDir();
std::string DefaultConfigPath();
Config DefaultConfig();

// The effective configuration: defaults, file, environment overrides,
// validation and the derived log file path. A missing file gives the bare
// defaults without error.
Result<Config> Load();
Result<Config> LoadFrom(const std::string& path);
// Defaults overlaid with the file and nothing else, for editors.
Result<Config> LoadRaw(const std::string& path);
Status Save(const Config& cfg, const std::string& path);
// The file's exact text for a record (also what "config show" prints).
std::string Marshal(const Config& cfg);
Status EnsureDirectories(const Config& cfg);

void applyEnvOverrides(Config& cfg);

}  // namespace tollvane::config
