// The Linux stand-ins of the platform layer: the language from the locale variables, the data
// folders of XDG, the private folder under the temporary directory and the inotify watch.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "engine.hpp"
#include "platform/app_data.hpp"
#include "platform/dir_watch_linux.hpp"
#include "platform/install_folder.hpp"
#include "platform/ui_language.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"
#include "watch_recorder.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The lookup owns its map, so it stays usable after the braced list it was built from is gone. A
// name that is absent gives nullopt, while a name set to "" gives an empty string: the cases below
// need both, as unset and empty are different inputs.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// The order the cases pin down is LANGUAGE, LC_ALL, LC_MESSAGES, LANG. An empty LANGUAGE, or one
// whose first entry is empty as in ":fr", is passed over and LANG decides. C is different:
// LC_ALL=C.UTF-8 settles the matter as no language, and LANG=es_ES behind it is not consulted.
// Encoding and modifier are dropped, so "es_AR.UTF-8@euro" gives "es-AR".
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
  // A relative XDG_DATA_HOME counts as unset, just like the empty one below, so HOME decides.
  EXPECT_EQ(app_data_folder(env_of({{"XDG_DATA_HOME", "relative"}, {"HOME", "/home/u"}})),
            fs::path("/home/u/.local/share/com.quillhaven.app"));
  EXPECT_EQ(app_data_folder(env_of({{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}})),
            fs::path("/home/u/.local/share/com.quillhaven.app"));
  EXPECT_EQ(app_data_folder(env_of({{"HOME", ""}})), std::nullopt);
  EXPECT_EQ(app_data_folder(env_of({})), std::nullopt);
}

// lstat rather than stat: a symbolic link reports its own type, so the S_ISDIR checks below fail
// for a link even when it points to a folder.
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
  // The mask drops the file type bits, leaving the permissions alone to compare.
  EXPECT_EQ(mode_of(*first) & 0777, 0700u);
  EXPECT_EQ(temp_data_folder(env), first);

  // A folder of ours left open to others is closed again.
  ASSERT_EQ(::chmod(first->c_str(), 0777), 0);
  // The same call has to do both: keep the name, and take the mode from 0777 back to 0700.
  EXPECT_EQ(temp_data_folder(env), first);
  EXPECT_EQ(mode_of(*first) & 0777, 0700u);
}

TEST(TempDataFolder, NameTakenByALinkOrAnotherUserGivesAFreshFolder) {
  test::TempDir tmp;
  const auto env = env_of({{"TMPDIR", tmp.path().string()}});
  // This must be exactly the name the function tries first, effective user id included. With any
  // other spelling the EXPECT_NE checks below would pass without testing anything.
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
  // Nothing was created through the link in the folder it points to.
  EXPECT_TRUE(fs::is_empty(elsewhere));

  if (::geteuid() == 0) {  // only root can hand a folder to someone else
    // Removes the link itself, not the folder it leads to, which frees the name for a real folder.
    fs::remove(wanted);
    fs::create_directory(wanted);
    ASSERT_EQ(::chown(wanted.c_str(), 4242, 4242), 0);
    const auto again = temp_data_folder(env);
    ASSERT_TRUE(again);
    EXPECT_NE(*again, wanted);
  }
}

TEST(DataDir, FallbackIsTheXdgDataFolderThenAPrivateTemporaryOne) {
  EXPECT_EQ(default_data_fallback(env_of({{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}})),
            fs::path("/x/com.quillhaven.app"));
  EXPECT_EQ(default_data_fallback(env_of({{"HOME", "/h"}})), fs::path("/h/.local/share/com.quillhaven.app"));

  test::TempDir tmp;
  // With neither XDG_DATA_HOME nor HOME set, the temporary folder is what remains.
  const fs::path last = default_data_fallback(env_of({{"TMPDIR", tmp.path().string()}}));
  EXPECT_EQ(last.parent_path(), tmp.path());
  EXPECT_EQ(fs::status(last).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(UsualInstallFolder, IsTheCDriveOfTheWinePrefix) {
  test::TempDir tmp;
  const fs::path prefix = tmp / "prefix";
  fs::create_directories(prefix / "drive_c");
  fs::create_directories(prefix / "dosdevices");
  // The link's target is relative to the folder holding the link, so it resolves to
  // dosdevices/../drive_c.
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  test::ScopedEnv wineprefix("WINEPREFIX", prefix.string());
  EXPECT_EQ(platform::usual_install_folder(), fs::canonical(prefix / "drive_c"));
  // Only the link goes and drive_c stays, yet there is no answer afterwards: the drive is found
  // through dosdevices, not by the folder's name.
  fs::remove(prefix / "dosdevices" / "c:");
  EXPECT_EQ(platform::usual_install_folder(), std::nullopt);
}

// inotify tells a watch when its own folder moves; the watch then lets go of the whole tree.
TEST(DirectoryWatcher, ReportsTheLossOfAFolderRenamedAway) {
  test::TempDir tmp;
  const fs::path root = tmp / "Account";
  test::write_text(root / "A" / "Quillhaven.lua", "x = 1");
  test::WatchRecorder recorder;
  const auto watcher = test::start_watch(recorder, root);
  ASSERT_TRUE(watcher);

  fs::rename(root, tmp / "Account.old");
  ASSERT_TRUE(recorder.wait_for_loss());
  // Counted only after the loss has arrived, so that the report itself is not taken for a later
  // call.
  const int calls = recorder.calls();
  test::write_text(tmp / "Account.old" / "A" / "Quillhaven.lua", "x = 2");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.calls(), calls) << "paths there would no longer be true";
  EXPECT_EQ(recorder.losses(), 1);
}

// All that is pending on the descriptor, read and thrown away.
void drain(int fd) {
  // The descriptor must be non-blocking: the loop ends when read fails on an empty queue, and
  // would hang there otherwise.
  alignas(inotify_event) char buffer[16 * 1024];
  while (::read(fd, buffer, sizeof buffer) > 0) {
  }
}

// Waits up to five seconds for the first event, then decodes what a single read returns; later
// events stay queued. A timeout or failed read gives an empty list, so the caller's expectation
// fails instead of the test hanging.
std::vector<WatchResult> read_events(int fd, platform::InotifyTree& tree) {
  pollfd ready{fd, POLLIN, 0};
  if (::poll(&ready, 1, 5000) != 1) return {};
  alignas(inotify_event) char buffer[16 * 1024];
  const ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got <= 0) return {};
  return tree.decode(std::span<const char>(buffer, static_cast<std::size_t>(got)));
}

// Results that are not a WatchEvent are skipped. Sorting makes the order of reporting irrelevant,
// but duplicates are kept, so a path reported twice would break an exact comparison.
std::vector<fs::path> paths_of(const std::vector<WatchResult>& results) {
  std::vector<fs::path> out;
  for (const WatchResult& r : results) {
    if (const auto* event = std::get_if<WatchEvent>(&r))
      out.insert(out.end(), event->paths.begin(), event->paths.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(InotifyTree, LostEventsBringEveryPathBelowTheFolder) {
  test::TempDir tmp;
  const fs::path root = tmp / "Account";
  test::write_text(root / "A" / "SavedVariables" / "Quillhaven.lua", "x = 1");
  // The test holds the descriptor itself, so it decides which events the tree gets to see.
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(fd, 0);
  platform::InotifyTree tree(fd);
  ASSERT_TRUE(tree.watch(root));

  // While the queue overflows, a folder appears with a save in it; the events that told of it are lost.
  test::write_text(root / "B" / "SavedVariables" / "Quillhaven.lua", "x = 2");
  // Without this the real events for B would still be queued, and the read at the end could return
  // them in place of the ones for Other.lua.
  drain(fd);
  // A bare header: the zeroed len says that no name follows, so the buffer is exactly one event.
  // An overflow belongs to no single watch, hence the descriptor of -1.
  alignas(inotify_event) char overflow[sizeof(inotify_event)] = {};
  auto* event = reinterpret_cast<inotify_event*>(overflow);
  event->wd = -1;
  event->mask = IN_Q_OVERFLOW;
  const std::vector<WatchResult> results = tree.decode(overflow);
  ASSERT_EQ(results.size(), 1u);
  // Unchanged paths under A are listed along with the new ones under B, since nothing tells which
  // events were lost. The root itself is not among them.
  EXPECT_EQ(paths_of(results),
            (std::vector<fs::path>{root / "A", root / "A" / "SavedVariables",
                                   root / "A" / "SavedVariables" / "Quillhaven.lua", root / "B",
                                   root / "B" / "SavedVariables", root / "B" / "SavedVariables" / "Quillhaven.lua"}));

  // The folder that appeared meanwhile is watched from now on.
  test::write_text(root / "B" / "SavedVariables" / "Other.lua", "x = 3");
  const auto later = paths_of(read_events(fd, tree));
  // Searched for rather than compared whole, because creating and writing one file can raise
  // several events.
  EXPECT_NE(std::find(later.begin(), later.end(), root / "B" / "SavedVariables" / "Other.lua"), later.end());
  ::close(fd);
}

}  // namespace
}  // namespace qh
