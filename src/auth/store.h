// The in-memory user store over users.json: one read/write lock, every
// change written back at once through a temporary file and a rename.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "auth/user.h"
#include "logging/logging.h"
#include "platform/cancel.h"
#include "platform/result.h"

namespace tollvane::platform {
class DirWatcher;
}

namespace tollvane::auth {

class Store {
 public:
  Store(std::string file_path, std::shared_ptr<logging::Logger> logger);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Reads the file and replaces every account; a missing file is created
  // empty. A failure keeps the accounts loaded before.
  Status Load();
  std::optional<User> GetUser(const std::string& name) const;
  std::vector<User> ListUsers() const;
  Status AddUser(User user);
  // `update` changes the stored record in place (never its name).
  Status UpdateUser(const std::string& name, const std::function<void(User&)>& update);
  Status RemoveUser(const std::string& name);
  // A copy of the account when the password matches and the account is enabled.
  Result<User> Authenticate(const std::string& name, std::string_view password) const;
  // Reloads the file 500 ms after the last change to it, until `cancel`
  // fires or Close is called. Blocks; run it on a thread of its own.
  void WatchForChanges(const platform::CancelToken& cancel);
  // Ends live reload if it runs.
  Status Close();

  const std::string& filePath() const { return filePath_; }

 private:
  Status saveLocked();
  Status loadLocked();

  mutable std::shared_mutex mu_;
  const std::string filePath_;
  std::map<std::string, User> users_;
  std::shared_ptr<logging::Logger> logger_;

  std::mutex watcher_mu_;
  std::shared_ptr<platform::DirWatcher> watcher_;
};

// Makes the store and loads the file; no store when loading fails.
Result<std::unique_ptr<Store>> NewStore(const std::string& file_path,
                                        std::shared_ptr<logging::Logger> logger);

}  // namespace tollvane::auth
