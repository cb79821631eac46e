// Measured under Wine 8 (ReadDirectoryChangesW, overlapped): a new file gives
// ADDED then MODIFIED; rewriting or appending gives MODIFIED; a rename onto an
// existing name gives RENAMED_OLD_NAME + RENAMED_NEW_NAME (no REMOVED of the
// replaced file), as on Windows; deletion gives REMOVED; an attribute change
// gives MODIFIED. A write inside a subdirectory gives nothing at all, where
// Windows may report the subdirectory itself as MODIFIED. Too many changes
// between two reads fail the read with ERROR_NOTIFY_ENUM_DIR. Nothing the
// watcher relies on is missing, so the Windows side has no Wine special case.
#include "platform/dirwatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/paths.h"
#include "platform/platform.h"
#include "testutil/temp_dir.h"

namespace tollvane::platform {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<DirWatcher::Event>;

bool Has(const Events& events, const std::string& path, unsigned ops) {
  for (const auto& e : events) {
    if (e.path == path && (e.ops & ops) != 0) return true;
  }
  return false;
}

std::string Describe(const Events& events) {
  std::ostringstream out;
  for (const auto& e : events) out << "\n  " << e.path << " ops=" << e.ops;
  return out.str();
}

class DirWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto created = DirWatcher::Create();
    ASSERT_TRUE(created.ok()) << created.error().message;
    watcher_ = std::move(*created);
  }

  void Watch() {
    auto st = watcher_->Add(dir_.str());
    ASSERT_TRUE(st.ok()) << st.error().message;
  }

  std::string PathOf(const std::string& name) const { return path::Join({dir_.str(), name}); }

  void Write(const std::string& name, std::string_view data) {
    auto st = WriteFile(PathOf(name), data, 0644);
    ASSERT_TRUE(st.ok()) << st.error().message;
  }

  // Gathers events until `done` holds for all gathered so far, giving up
  // after a deadline generous enough for a loaded machine under Wine.
  Events CollectUntil(const std::function<bool(const Events&)>& done) {
    Events all;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done(all) && std::chrono::steady_clock::now() < deadline) {
      bool closed = false;
      auto batch = watcher_->Wait(500ms, closed);
      EXPECT_TRUE(batch.ok()) << batch.error().message;
      EXPECT_FALSE(closed);
      if (!batch.ok() || closed) break;
      all.insert(all.end(), batch->begin(), batch->end());
    }
    return all;
  }

  testing::TempDir dir_;
  std::unique_ptr<DirWatcher> watcher_;
};

// Each name in a directory of its own, so that no late event of one name
// reaches the next.
class DirWatcherNameTest : public DirWatcherTest,
                           public ::testing::WithParamInterface<const char*> {};

TEST_P(DirWatcherNameTest, WritingAFileReportsExactlyItsPath) {
  Watch();
  const std::string name = GetParam(), path = PathOf(name);
  Write(name, "{}");
  Events events = CollectUntil([&](const Events& e) {
    return Has(e, path, DirWatcher::Created | DirWatcher::Written);
  });
  EXPECT_TRUE(Has(events, path, DirWatcher::Created | DirWatcher::Written)) << Describe(events);
  for (const auto& e : events) EXPECT_EQ(e.path, path);

  // Writing it again is a write, whichever way the OS splits the steps.
  Write(name, "{\"version\": 1}");
  events = CollectUntil([&](const Events& e) { return Has(e, path, DirWatcher::Written); });
  EXPECT_TRUE(Has(events, path, DirWatcher::Written)) << Describe(events);
  for (const auto& e : events) EXPECT_EQ(e.path, path);
}

INSTANTIATE_TEST_SUITE_P(Names, DirWatcherNameTest,
                         ::testing::Values("users.json", "사용자 목록.json"));

TEST_F(DirWatcherTest, AtomicReplaceReportsTheTargetAsCreated) {
  Write("users.json", "old");
  Watch();
  Write("users.json.tmp", "new");
  auto st = Rename(PathOf("users.json.tmp"), PathOf("users.json"));
  ASSERT_TRUE(st.ok()) << st.error().message;

  const std::string target = PathOf("users.json"), temp = PathOf("users.json.tmp");
  Events events = CollectUntil([&](const Events& e) {
    return Has(e, target, DirWatcher::Created) && Has(e, temp, DirWatcher::RenamedAway);
  });
  EXPECT_TRUE(Has(events, target, DirWatcher::Created)) << Describe(events);
  EXPECT_TRUE(Has(events, temp, DirWatcher::Created | DirWatcher::Written)) << Describe(events);
  EXPECT_TRUE(Has(events, temp, DirWatcher::RenamedAway)) << Describe(events);
  EXPECT_FALSE(Has(events, target, DirWatcher::Removed | DirWatcher::RenamedAway))
      << Describe(events);
}

TEST_F(DirWatcherTest, DeletionReportsRemoved) {
  Write("users.json", "{}");
  Watch();
  auto st = RemoveFile(PathOf("users.json"));
  ASSERT_TRUE(st.ok()) << st.error().message;
  const std::string path = PathOf("users.json");
  Events events = CollectUntil([&](const Events& e) { return Has(e, path, DirWatcher::Removed); });
  EXPECT_TRUE(Has(events, path, DirWatcher::Removed)) << Describe(events);
}

TEST_F(DirWatcherTest, FilesInSubdirectoriesAreNotReportedAsThemselves) {
  auto st = MkdirAll(PathOf("sub"), 0755);
  ASSERT_TRUE(st.ok()) << st.error().message;
  Watch();
  Write(path::Join({"sub", "users.json"}), "{}");
  // Events come in order: once the marker is seen, the subdirectory's write
  // would have shown up too.
  Write("marker", "");
  const std::string marker = PathOf("marker");
  Events events = CollectUntil([&](const Events& e) { return Has(e, marker, ~0u); });
  ASSERT_TRUE(Has(events, marker, ~0u)) << Describe(events);
  for (const auto& e : events) {
    EXPECT_NE(e.path, PathOf(path::Join({"sub", "users.json"})));
    EXPECT_NE(e.path, PathOf("users.json"));
  }
}

TEST_F(DirWatcherTest, CloseFromAnotherThreadWakesWait) {
  Watch();
  std::atomic<bool> returned{false};
  bool closed = false;
  bool ok = false;
  std::chrono::steady_clock::time_point woke;
  std::thread waiter([&] {
    auto batch = watcher_->Wait(120s, closed);
    woke = std::chrono::steady_clock::now();
    ok = batch.ok() && batch->empty();
    returned = true;
  });
  // Give the waiter time to block; the outcome must be the same if it has not.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(returned);
  const auto start = std::chrono::steady_clock::now();
  watcher_->Close();
  waiter.join();
  EXPECT_TRUE(closed);
  EXPECT_TRUE(ok);
  EXPECT_LT(woke - start, 10s);

  // Closed stays closed: Wait returns at once, Close again is harmless, no
  // directory can be added.
  watcher_->Close();
  closed = false;
  const auto again = std::chrono::steady_clock::now();
  auto batch = watcher_->Wait(120s, closed);
  EXPECT_TRUE(closed);
  EXPECT_TRUE(batch.ok() && batch->empty());
  EXPECT_LT(std::chrono::steady_clock::now() - again, 10s);
  EXPECT_FALSE(watcher_->Add(dir_.str()).ok());
}

TEST_F(DirWatcherTest, WaitTimesOutWithAnEmptyBatch) {
  Watch();
  bool closed = true;
  const auto start = std::chrono::steady_clock::now();
  auto batch = watcher_->Wait(300ms, closed);
  ASSERT_TRUE(batch.ok()) << batch.error().message;
  EXPECT_TRUE(batch->empty()) << Describe(*batch);
  EXPECT_FALSE(closed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST_F(DirWatcherTest, AddFailsForAMissingDirectory) {
  const std::string missing = PathOf("missing");
  auto st = watcher_->Add(missing);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().kind, ErrorKind::NotFound) << st.error().message;
  EXPECT_NE(st.error().message.find(missing), std::string::npos) << st.error().message;
}

TEST_F(DirWatcherTest, OverflowIsAWatcherErrorAndWatchingGoesOn) {
  Write("a", "");
  Write("b", "");
  Watch();
  // More changes than the OS keeps between two reads (inotify queues 16384
  // events by default, Windows fills one 64 KiB buffer). Flipping the write
  // permission is quick; alternating files keeps inotify from merging events.
  namespace fs = std::filesystem;
  for (int i = 0; i < 20000; ++i) {
    const auto perms = (i / 2) % 2 ? fs::perms::owner_read : fs::perms::owner_all;
    fs::permissions(fs::u8path(PathOf(i % 2 ? "a" : "b")), perms);
  }
  for (const char* name : {"a", "b"}) {
    fs::permissions(fs::u8path(PathOf(name)), fs::perms::owner_all);
  }
  Result<Events> batch = Events{};
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (batch.ok() && std::chrono::steady_clock::now() < deadline) {
    bool closed = false;
    batch = watcher_->Wait(500ms, closed);
  }
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error().message, "event queue overflow");

  Write("after", "x");
  const std::string after = PathOf("after");
  Events events = CollectUntil([&](const Events& e) { return Has(e, after, ~0u); });
  EXPECT_TRUE(Has(events, after, ~0u)) << Describe(events);
}

}  // namespace
}  // namespace tollvane::platform
