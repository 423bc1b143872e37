// The process list through the Linux stand-in: a Wine game's name and Windows path in /proc.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "game_folder.hpp"
#include "own_game_name.hpp"
#include "platform/wine_linux.hpp"
#include "running.hpp"
#include "scratch_dir.hpp"
#include "support/child_process.hpp"
#include "support/scoped_env.hpp"
#include "text.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;
using test::write_file;
using TempDir = testing::ScratchDir;

// A /proc of our own making, so that every shape of comm and cmdline can be tried.
TEST(WineProcessList, NamesAndPathsFromCommAndCmdline) {
  TempDir tmp;
  const fs::path prefix = tmp.path() / "prefix";
  const fs::path game = prefix / "drive_c" / "Program Files" / "World of Warcraft";
  fs::create_directories(game / "_retail_");
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");

  const fs::path proc = tmp.path() / "proc";
  auto add = [&](const std::string& pid, std::optional<std::string> comm, std::optional<std::string> cmdline) {
    fs::create_directories(proc / pid);
    if (comm) write_file(proc / pid / "comm", *comm + "\n");
    if (cmdline) write_file(proc / pid / "cmdline", *cmdline);
  };
  using namespace std::string_literals;
  add("1000", "Wow.exe", "c:\\program files\\world of warcraft\\_retail_\\Wow.exe\0-launch\0"s);
  add("105", "Wow.exe", "Q:\\Games\\Wow.exe\0"s);                     // a drive the prefix lacks
  add("104", "Wow.exe", "/opt/wow/_retail_/Wow.exe\0"s);              // started by its host path
  add("103", "Wow.exe", ""s);                                         // ended, not yet reaped
  add("102", "bash", "/bin/bash\0-l\0"s);                             // not the game: never looked at
  add("101", "WowClassicT-Bet", "C:\\WoW\\WowClassicT-Beta.exe\0"s);  // comm cut to 15 bytes
  add("100", "Wow.exe", std::nullopt);                                // gone meanwhile: no cmdline
  add("99", std::nullopt, "C:\\WoW\\Wow.exe\0"s);                     // gone: no comm
  add("98", "wine64-preload", "C:\\WoW\\Wow.exe\0"s);                 // the name is comm's
  add("97", "Wow.exe", "Wow.exe\0"s);                                 // a bare name is no path
  fs::create_directories(proc / "self");

  std::vector<std::string> asked;
  const auto listed = platform::wine::list_processes(proc, prefix, [&](std::string_view name) {
    asked.emplace_back(name);
    return is_game_executable_name(name);
  });
  ASSERT_TRUE(listed);
  using Entry = std::pair<std::string, std::optional<fs::path>>;
  std::vector<Entry> got;
  for (const auto& e : *listed) got.emplace_back(e.exe_name, e.image_path);
  EXPECT_EQ(got, (std::vector<Entry>{
                     {"Wow.exe", std::nullopt},
                     {"WowClassicT-Beta.exe", prefix / "drive_c" / "WoW" / "WowClassicT-Beta.exe"},
                     {"Wow.exe", fs::path("/opt/wow/_retail_/Wow.exe")},
                     {"Wow.exe", std::nullopt},
                     {"Wow.exe", game / "_retail_" / "Wow.exe"},
                 }));
  EXPECT_EQ(asked, (std::vector<std::string>{"Wow.exe", "wine64-preload", "WowClassicT-Beta.exe", "bash", "Wow.exe",
                                             "Wow.exe", "Wow.exe"}));

  EXPECT_EQ(platform::wine::list_processes(tmp.path() / "noproc", prefix, is_game_executable_name), std::nullopt);
  // Without a prefix a Windows path maps to nothing; the name still counts.
  const auto bare = platform::wine::list_processes(proc, std::nullopt, is_game_executable_name);
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->back().image_path, std::nullopt);
}

// The game as Wine shows it: comm the executable's name and its Windows path as the first
// argument. The folder below C: is this test's own: the same test running elsewhere at the same
// time has a game at the same Windows path of its prefix.
TEST(FindGameProcesses, FindsTheGameRunningInsideTheWinePrefix) {
  TempDir tmp;
  const fs::path prefix = tmp.path() / "prefix";
  fs::create_directories(prefix / "dosdevices");
  fs::create_directory_symlink("../drive_c", prefix / "dosdevices" / "c:");
  const std::string own = tmp.path().filename().string();
  const fs::path game = prefix / "drive_c" / own / "World of Warcraft";
  const std::string& name = test::own_game_name();
  for (const char* version : {"_retail_", "_classic_"}) {
    fs::create_directories(game / version);
    fs::copy_file(QH_TEST_HELPER, game / version / name);
  }
  ScopedEnv home("HOME", tmp.path().native());
  ScopedEnv wineprefix("WINEPREFIX", prefix.native());

  auto child = test::ChildProcess::start(game / "_retail_" / name, {"sleep", "60"},
                                         {.name = "C:\\" + own + "\\World of Warcraft\\_retail_\\" + name});
  ASSERT_TRUE(child) << child.error();

  const fs::path retail = game / "_retail_";
  auto ours = [&](const ProcessInfo& p) { return p.image_path == retail / name; };
  std::optional<std::vector<ProcessInfo>> processes;
  // The child shows its new name once exec has happened.
  for (int i = 0; i < 500; ++i) {
    processes = find_game_processes();
    ASSERT_TRUE(processes);
    if (std::any_of(processes->begin(), processes->end(), ours)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto it = std::find_if(processes->begin(), processes->end(), ours);
  ASSERT_NE(it, processes->end());
  EXPECT_EQ(it->exe_name, name);

  EXPECT_EQ(game_executable_names(retail), std::vector<std::string>{ascii_lower(name)});
  EXPECT_TRUE(game_running_in(*processes, retail, game_executable_names(retail)));
  EXPECT_TRUE(game_running_in(*processes, fs::path(retail.native() + "/"), game_executable_names(retail)));
  EXPECT_FALSE(game_running_in(*processes, game / "_classic_", game_executable_names(game / "_classic_")));

  child->kill();
  child->wait();
  processes = find_game_processes();
  ASSERT_TRUE(processes);
  EXPECT_FALSE(game_running_in(*processes, retail, game_executable_names(retail)));
}

// A game that has ended but is not yet reaped stays in /proc under its name, with no command
// line left: it runs no more, neither in its own folder nor as the game of another.
TEST(FindGameProcesses, AnEndedGameNotYetReapedIsNotListed) {
  TempDir tmp;
  const std::string& name = test::own_game_name();
  for (const char* version : {"_retail_", "_classic_"}) {
    fs::create_directories(tmp.path() / version);
    fs::copy_file(QH_TEST_HELPER, tmp.path() / version / name);
  }
  const fs::path retail = tmp.path() / "_retail_";
  const fs::path classic = tmp.path() / "_classic_";
  auto child = test::ChildProcess::start(retail / name, {"sleep", "60"});
  ASSERT_TRUE(child) << child.error();

  const auto ours = [&](const ProcessInfo& p) { return p.exe_name == name; };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::optional<std::vector<ProcessInfo>> processes;
  while (true) {
    processes = find_game_processes();
    ASSERT_TRUE(processes);
    if (std::any_of(processes->begin(), processes->end(), ours)) break;
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the game never showed its name";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  child->kill();  // not waited for: it stays a zombie until the test's end waits for it
  const fs::path stat = fs::path("/proc") / std::to_string(child->id()) / "stat";
  const auto state = [&] {
    const std::string line = testing::read_text(stat);
    const std::size_t close = line.rfind(')');
    return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
  };
  while (state() != 'Z') {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the game did not end";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  processes = find_game_processes();
  ASSERT_TRUE(processes);
  EXPECT_FALSE(std::any_of(processes->begin(), processes->end(), ours));
  EXPECT_FALSE(game_running_in(*processes, retail, game_executable_names(retail)));
  EXPECT_FALSE(game_running_in(*processes, classic, game_executable_names(classic)));
}

}  // namespace
}  // namespace qh
