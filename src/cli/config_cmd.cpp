#include "cli/cli.h"
#include "config/config.h"
#include "platform/platform.h"

namespace tollvane::cli {
namespace {

int Fail(const std::string& line) {
  platform::WriteStderr(line);
  return 1;
}

int handleConfigInit() {
  const std::string file = config::DefaultConfigPath();
  if (platform::Stat(file).ok()) return Fail("Config file already exists: " + file + "\n");
  const config::Config cfg = config::DefaultConfig();
  if (auto st = config::Save(cfg, file); !st) return Fail("Error: " + st.error().message + "\n");
  if (auto st = config::EnsureDirectories(cfg); !st) {
    platform::WriteStderr("Warning: " + st.error().message + "\n");
  }
  platform::WriteStdout("Config file created: " + file + "\n" + "Data directory: " + cfg.DataDir +
                        "\n" + "Listen address: " + cfg.ListenAddr + "\n");
  return 0;
}

int handleConfigShow() {
  auto cfg = config::Load();
  if (!cfg) return Fail("Error: " + cfg.error().message + "\n");
  platform::WriteStdout(config::Marshal(*cfg) + "\n");
  return 0;
}

}  // namespace

int handleConfig(const std::vector<std::string>& args) {
  if (args.empty()) return Fail("Usage: tollvane config <init|show|set|hostkeys>\n");
  const std::string& sub = args[0];
  if (sub == "init") return handleConfigInit();
  if (sub == "show") return handleConfigShow();
  return Fail("Unknown config command: " + sub + "\n");
}

}  // namespace tollvane::cli
