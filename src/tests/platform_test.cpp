#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/app_data.hpp"
#include "platform/credentials.hpp"
#include "platform/dir_watch.hpp"
#include "platform/install_folder.hpp"
#include "platform/ui_language.hpp"
#include "temp_dir.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(SystemUiLanguage, FirstSetVariableInOrderDecides) {
  const struct {
    std::map<std::string, std::string> env;
    std::optional<std::string> want;
  } cases[] = {
      {{}, std::nullopt},
      {{{"LANG", "es_ES.UTF-8"}}, "es-ES"},
      {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "es_MX"}}, "es-MX"},
      {{{"LC_MESSAGES", "en_GB"}, {"LC_ALL", "es_AR.UTF-8@euro"}}, "es-AR"},
      {{{"LC_ALL", "en_US"}, {"LANGUAGE", "es:en"}}, "es"},
      {{{"LANGUAGE", ""}, {"LANG", "es_ES"}}, "es-ES"},
      {{{"LANGUAGE", ":fr"}, {"LANG", "es_ES"}}, "es-ES"},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "es_ES"}}, std::nullopt},
      {{{"LANG", "POSIX"}}, std::nullopt},
      {{{"LANG", "pt_BR"}}, "pt-BR"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(system_ui_language(env_of(c.env)), c.want) << ::testing::PrintToString(c.env);
  }
}

TEST(AppDataFolder, XdgDataHomeThenHome) {
  EXPECT_EQ(app_data_folder(env_of({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}})),
            fs::path("/x/data/com.quillhaven.app"));
  EXPECT_EQ(app_data_folder(env_of({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}})),
            fs::path("/home/u/.local/share/com.quillhaven.app"));
  EXPECT_EQ(app_data_folder(env_of({{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}})),
            fs::path("/home/u/.local/share/com.quillhaven.app"));
  EXPECT_EQ(app_data_folder(env_of({{"HOME", ""}})), std::nullopt);
  EXPECT_EQ(app_data_folder(env_of({})), std::nullopt);
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

TEST(TempDataFolder, IsPrivateAndStable) {
  test::TempDir tmp;
  const auto env = env_of({{"TMPDIR", tmp.path().string()}});
  const auto first = temp_data_folder(env);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->parent_path(), tmp.path());
  EXPECT_TRUE(S_ISDIR(mode_of(*first)));
  EXPECT_EQ(mode_of(*first) & 0777, 0700u);
  EXPECT_EQ(temp_data_folder(env), first);

  // A folder of ours left open to others is closed again.
  ASSERT_EQ(::chmod(first->c_str(), 0777), 0);
  EXPECT_EQ(temp_data_folder(env), first);
  EXPECT_EQ(mode_of(*first) & 0777, 0700u);
}

TEST(TempDataFolder, NameTakenByALinkOrAnotherUserGivesAFreshFolder) {
  test::TempDir tmp;
  const auto env = env_of({{"TMPDIR", tmp.path().string()}});
  const fs::path wanted = tmp / ("com.quillhaven.app-" + std::to_string(::geteuid()));
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, wanted);

  const auto got = temp_data_folder(env);
  ASSERT_TRUE(got);
  EXPECT_NE(*got, wanted);
  EXPECT_EQ(got->parent_path(), tmp.path());
  EXPECT_TRUE(S_ISDIR(mode_of(*got)));
  EXPECT_EQ(mode_of(*got) & 0777, 0700u);
  EXPECT_TRUE(fs::is_empty(elsewhere));

  if (::geteuid() == 0) {  // only root can hand a folder to someone else
    fs::remove(wanted);
    fs::create_directory(wanted);
    ASSERT_EQ(::chown(wanted.c_str(), 4242, 4242), 0);
    const auto again = temp_data_folder(env);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, wanted);
  }
}

// Collects what a watcher reports, for tests to wait on.
class Recorder {
 public:
  WatchCallback callback() {
    return [this](const WatchResult& result) {
      std::lock_guard lock(mutex_);
      ++calls_;
      if (result) {
        for (const auto& p : result->paths) paths_.push_back(p);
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
  fs::create_directories(root / "ONE" / "SavedVariables");
  Recorder recorder;
  auto watcher = DirectoryWatcher::create(recorder.callback());
  ASSERT_TRUE(watcher) << watcher.error();
  ASSERT_TRUE((*watcher)->watch(root));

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

  // A folder moved in from outside is watched as well.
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

// The real Secret Service. keyring_test.sh runs this inside a private session bus with an
// unlocked keyring; without that wrapper there is no store to talk to.
TEST(SystemCredentialStore, StoresReadsAndDeletesAToken) {
  if (std::getenv("QH_KEYRING_TEST") == nullptr) GTEST_SKIP() << "needs the session bus of keyring_test.sh";
  auto store = system_credential_store();
  const auto entry = store->open("Quillhaven", "http://127.0.0.1:8787");
  ASSERT_TRUE(entry) << entry.error();
  const auto other = store->open("Quillhaven", "https://quillhaven.app");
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

  EXPECT_FALSE(store->open("Quillhaven", std::string_view("a\0b", 3)));
}

TEST(UsualInstallFolder, IsTheCDriveOfTheWinePrefix) {
  test::TempDir tmp;
  const fs::path prefix = tmp / "prefix";
  fs::create_directories(prefix / "drive_c");
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  const char* saved = std::getenv("WINEPREFIX");
  const std::optional<std::string> saved_text = saved ? std::optional<std::string>(saved) : std::nullopt;

  ::setenv("WINEPREFIX", prefix.c_str(), 1);
  EXPECT_EQ(platform::usual_install_folder(), fs::canonical(prefix / "drive_c"));
  fs::remove(prefix / "dosdevices" / "c:");
  EXPECT_EQ(platform::usual_install_folder(), std::nullopt);

  if (saved_text) {
    ::setenv("WINEPREFIX", saved_text->c_str(), 1);
  } else {
    ::unsetenv("WINEPREFIX");
  }
}

}  // namespace
}  // namespace qh
