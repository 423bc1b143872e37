#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>
#include <variant>

#include "platform/credentials.hpp"
#include "platform/dir_watch.hpp"
#include "support/os.hpp"
#include "temp_dir.hpp"
#include "watch_recorder.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(DirectoryWatcher, ReportsChangesAnywhereBelowTheFolder) {
  test::TempDir tmp;
  const fs::path root = tmp / "Account";
  const fs::path before = root / "ONE" / "SavedVariables";
  // Wine's subtree watch misses folders that were there before it started (Windows sees them), so
  // under Wine the folder comes just after the start.
  fs::create_directories(test::under_wine() ? root : before);
  test::WatchRecorder recorder;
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
  test::WatchRecorder recorder;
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

// A folder that appears holds what was put into it before anything could watch it: a game folder
// moved in, or copied in from a backup.
TEST(DirectoryWatcher, AFolderMovedInReportsWhatItAlreadyHolds) {
  test::TempDir tmp;
  const fs::path root = tmp / "Account";
  fs::create_directories(root);
  test::WatchRecorder recorder;
  const auto watcher = test::start_watch(recorder, root);
  ASSERT_TRUE(watcher);

  const fs::path outside = tmp / "FOUR";
  test::write_text(outside / "SavedVariables" / "Quillhaven.lua", "x = 5");
  fs::rename(outside, root / "FOUR");
  EXPECT_TRUE(recorder.wait_for_path(root / "FOUR" / "SavedVariables" / "Quillhaven.lua"));
}

// The player resets the game's interface by deleting its settings folder.
TEST(DirectoryWatcher, ReportsTheRemovalOfItsFolderOnce) {
  test::TempDir tmp;
  const fs::path root = tmp / "Account";
  test::write_text(root / "A" / "Quillhaven.lua", "x = 1");
  test::WatchRecorder recorder;
  const auto watcher = test::start_watch(recorder, root);
  ASSERT_TRUE(watcher);

  fs::remove_all(root);
  if (!recorder.wait_for_loss() && test::under_wine()) {
    GTEST_SKIP() << "Wine gap: a watched folder that is removed stays until the watch lets go of it, and the "
                    "watch is not told";
  }
  EXPECT_EQ(recorder.losses(), 1);
  // A new folder of the name is not this watch's any more.
  const int calls = recorder.calls();
  test::write_text(root / "A" / "Quillhaven.lua", "x = 2");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.calls(), calls);
}

TEST(DirectoryWatcher, StopsWhenDropped) {
  test::TempDir tmp;
  test::WatchRecorder recorder;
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
  test::WatchRecorder recorder;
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

// Device tokens are short today, but the store must not be what limits them: Windows keeps a
// blob of 2560 bytes, 1280 UTF-16 units.
TEST(SystemCredentialStore, KeepsALongToken) {
  if (const auto why = test::no_credential_store()) GTEST_SKIP() << *why;
  const std::string service = "Quillhaven test " + std::to_string(std::random_device()());
  auto store = system_credential_store();
  const auto entry = store->open(service, "http://127.0.0.1:8787");
  ASSERT_TRUE(entry) << entry.error();
  std::string token;
  for (int i = 0; i < 1000; ++i) token += static_cast<char>('a' + i % 26);
  const auto written = store->write(*entry, token);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(store->read(*entry).value_or(std::nullopt), token);
  EXPECT_TRUE(store->remove(*entry));
}

}  // namespace
}  // namespace qh
