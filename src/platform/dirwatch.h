// Change notifications for the entries of a directory, from the OS's own
// facility (ReadDirectoryChangesW on Windows, inotify on Linux).
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace tollvane::platform {

class DirWatcher {
 public:
  // Kinds of change. A rename onto a name is reported as Created under the
  // new name and as RenamedAway under the old one. Windows reports attribute
  // and time changes as Written; only inotify tells Attributes apart.
  enum Op : unsigned { Created = 1, Written = 2, Removed = 4, RenamedAway = 8, Attributes = 16 };
  struct Event {
    std::string path;  // the watched directory joined with the entry's name
    unsigned ops;      // Op bits
  };

  static Result<std::unique_ptr<DirWatcher>> Create();
  ~DirWatcher();  // closes
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Watches the entries of one directory (not its subdirectories' entries).
  // Changes made after Add returns are reported.
  Status Add(const std::string& dir);

  // Waits up to `timeout` for changes and returns them in the order they
  // happened; an empty batch means the time ran out. A watcher error (such as
  // "event queue overflow": changes were lost) is an error result; changes
  // read together with it are returned first. Once Close was called, sets
  // `closed` and returns an empty batch at once.
  Result<std::vector<Event>> Wait(std::chrono::milliseconds timeout, bool& closed);

  // Stops watching and releases the OS watch; wakes a blocked Wait at once.
  // Safe from any thread and more than once.
  void Close();

 private:
  struct Impl;
  explicit DirWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tollvane::platform
