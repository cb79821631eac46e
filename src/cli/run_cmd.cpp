#include <thread>

#include "auth/store.h"
#include "cli/cli.h"
#include "config/config.h"
#include "logging/logging.h"
#include "platform/cancel.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "server/server.h"

namespace tollvane::cli {

int handleRun(const std::vector<std::string>&) {
  // Catch Ctrl+C and friends before any thread starts, so that they all
  // leave the notifications to the wait below.
  platform::StopSignals signals;

  auto cfg = config::Load();
  if (!cfg) {
    platform::WriteStderr("Error loading config: " + cfg.error().message + "\n");
    return 1;
  }
  if (auto st = config::EnsureDirectories(*cfg); !st) {
    platform::WriteStderr("Error creating directories: " + st.error().message + "\n");
    return 1;
  }
  std::shared_ptr<logging::Logger> logger = logging::New(cfg->Logging);
  logger->Info("starting in foreground mode");

  auto store = auth::NewStore(cfg->UsersFile, logger);
  if (!store) {
    platform::WriteStderr("Error loading users: " + store.error().message + "\n");
    return 1;
  }
  platform::CancelToken cancel;
  auto server = server::Server::New(*cfg, **store, logger);
  if (!server) {
    platform::WriteStderr("Error creating server: " + server.error().message + "\n");
    return 1;
  }

  std::thread serve([&] {
    if (auto st = (*server)->ListenAndServe(cancel); !st) {
      logger->Error("server error", {{"err", st.error()}});
      platform::Exit(1);
    }
  });
  std::thread watch([&] { (*store)->WatchForChanges(cancel); });
  platform::WriteStdout("Tollvane running on " + cfg->ListenAddr + " (Press Ctrl+C to stop)\n");

  signals.Wait();
  platform::WriteStdout("\nShutting down...\n");
  cancel.Cancel();
  (*server)->Shutdown();
  serve.join();
  watch.join();
  server->reset();  // the connection tasks, closed above, finish their last lines
  (void)(*store)->Close();
  logging::Close();
  signals.Finished();
  return 0;
}

}  // namespace tollvane::cli
