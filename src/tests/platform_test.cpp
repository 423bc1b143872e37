#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>

#include "platform/credentials.hpp"
#include "platform/dir_watch.hpp"
#include "support/os.hpp"
#include "temp_dir.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects what a watcher reports, for tests to wait on.
class Recorder {
 public:
  WatchCallback callback() {
    return [this](const WatchResult& result) {
      std::lock_guard lock(mutex_);
      ++calls_;
      if (const auto* event = std::get_if<WatchEvent>(&result)) {
        for (const auto& p : event->paths) paths_.push_back(p);
      }
      changed_.notify_all();
    };
  }
  bool wait_for_path(const fs::path& p, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::find(paths_.begin(), paths_.end(), p) != paths_.end(); });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<fs::path> paths_;
  int calls_ = 0;
};

TEST(DirectoryWatcher, ReportsChangesAnywhereBelowTheFolder) {
  test::TempDir tmp;
  const fs::path root = tmp / "Account";
  const fs::path before = root / "ONE" / "SavedVariables";
  // Wine's subtree watch misses folders that were there before it started (Windows sees them), so
  // under Wine the folder comes just after the start.
  fs::create_directories(test::under_wine() ? root : before);
  Recorder recorder;
  auto watcher = DirectoryWatcher::create(recorder.callback());
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch(root));
  fs::create_directories(before);

  // A file in a folder that existed before.
  const fs::path one = root / "ONE" / "SavedVariables" / "Quillhaven.lua";
  test::write_text(one, "x = 1");
  EXPECT_TRUE(recorder.wait_for_path(one));

  // Folders that appear later, with a file written at once.
  const fs::path two = root / "TWO" / "SavedVariables" / "Quillhaven.lua";
  test::write_text(two, "x = 2");
  EXPECT_TRUE(recorder.wait_for_path(two));
  test::write_text(two, "x = 3");
  EXPECT_TRUE(recorder.wait_for_path(two));

  // Renaming and removal count too.
  const fs::path renamed = root / "ONE" / "SavedVariables" / "Quillhaven.lua.bak";
  fs::rename(one, renamed);
  EXPECT_TRUE(recorder.wait_for_path(renamed));
  fs::remove(renamed);
  EXPECT_TRUE(recorder.wait_for_path(renamed));
}

TEST(DirectoryWatcher, AFolderMovedInIsWatchedToo) {
  if (test::under_wine()) GTEST_SKIP() << "Wine gap: ReadDirectoryChangesW does not watch a folder moved in below";
  test::TempDir tmp;
  const fs::path root = tmp / "Account";
  fs::create_directories(root);
  Recorder recorder;
  auto watcher = DirectoryWatcher::create(recorder.callback());
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch(root));

  const fs::path outside = tmp / "THREE";
  fs::create_directories(outside / "SavedVariables");
  fs::rename(outside, root / "THREE");
  const fs::path three = root / "THREE" / "SavedVariables" / "Quillhaven.lua";
  ASSERT_TRUE(recorder.wait_for_path(root / "THREE"));
  test::write_text(three, "x = 4");
  EXPECT_TRUE(recorder.wait_for_path(three));
}

TEST(DirectoryWatcher, StopsWhenDropped) {
  test::TempDir tmp;
  Recorder recorder;
  auto watcher = DirectoryWatcher::create(recorder.callback());
  ASSERT_TRUE(watcher);
  ASSERT_TRUE((*watcher)->watch(tmp.path()));
  EXPECT_FALSE((*watcher)->watch(tmp.path())) << "one folder per watcher";
  test::write_text(tmp / "a.lua", "1");
  ASSERT_TRUE(recorder.wait_for_path(tmp / "a.lua"));
  watcher->reset();
  const int calls = recorder.calls();
  test::write_text(tmp / "b.lua", "2");
  fs::create_directory(tmp / "sub");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.calls(), calls);
}

TEST(DirectoryWatcher, MissingFolderFailsToWatch) {
  test::TempDir tmp;
  Recorder recorder;
  auto watcher = DirectoryWatcher::create(recorder.callback());
  ASSERT_TRUE(watcher);
  const auto started = (*watcher)->watch(tmp / "absent");
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().find("(os error 2)"), std::string::npos) << started.error();
}

// The system's own store: Credential Manager on Windows; on Linux the Secret Service, which
// keyring_test.sh runs this in, inside a private session bus with an unlocked keyring.
TEST(SystemCredentialStore, StoresReadsAndDeletesAToken) {
  if (const auto why = test::no_credential_store()) GTEST_SKIP() << *why;
  // A service of the test's own, so that a store of the user's keeps every entry it had.
  const std::string service = "Quillhaven test " + std::to_string(std::random_device()());
  auto store = system_credential_store();
  const auto entry = store->open(service, "http://127.0.0.1:8787");
  ASSERT_TRUE(entry) << entry.error();
  const auto other = store->open(service, "https://quillhaven.app");
  ASSERT_TRUE(other);

  auto none = store->read(*entry);
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, std::nullopt);

  ASSERT_TRUE(store->write(*entry, "tok-ñ-123"));
  EXPECT_EQ(store->read(*entry).value_or(std::nullopt), "tok-ñ-123");
  EXPECT_EQ(store->read(*other).value_or("?"), std::nullopt) << "one secret per user";

  ASSERT_TRUE(store->write(*entry, "tok-2"));
  EXPECT_EQ(store->read(*entry).value_or(std::nullopt), "tok-2");

  ASSERT_TRUE(store->remove(*entry));
  EXPECT_EQ(store->read(*entry).value_or("?"), std::nullopt);
  EXPECT_TRUE(store->remove(*entry)) << "deleting nothing succeeds";

  EXPECT_FALSE(store->open(service, std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace qh
