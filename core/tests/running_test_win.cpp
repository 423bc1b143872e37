// The process list on Windows: a Toolhelp snapshot, image paths through QueryFullProcessImageNameW.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "own_game_name.hpp"
#include "running.hpp"
#include "scratch_dir.hpp"
#include "support/child_process.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

using TempDir = testing::ScratchDir;

// A copy of the test helper named as a game in a game folder: to the system it is the game. The name
// is this test program's own, as other test programs start games of their own meanwhile.
TEST(FindGameProcesses, FindsTheGameByItsImagePath) {
  TempDir tmp;
  const fs::path game = tmp.path() / "Program Files" / "World of Warcraft";
  const std::string& name = test::own_game_name();
  for (const char* version : {"_retail_", "_classic_"}) {
    fs::create_directories(game / version);
    fs::copy_file(QH_TEST_HELPER, game / version / name);
  }
  const fs::path retail = game / "_retail_";
  auto child = test::ChildProcess::start(retail / name, {"sleep", "60"});
  ASSERT_TRUE(child) << child.error();

  const auto processes = find_game_processes();
  ASSERT_TRUE(processes);
  const auto it = std::find_if(processes->begin(), processes->end(), [&](const ProcessInfo& p) {
    return p.image_path && normalised_path_text(*p.image_path) == normalised_path_text(retail / name);
  });
  ASSERT_NE(it, processes->end());
  EXPECT_EQ(it->exe_name, name);
  EXPECT_TRUE(std::all_of(processes->begin(), processes->end(), [](const ProcessInfo& p) {
    return is_game_executable_name(p.exe_name);
  })) << "only the game's names are kept";

  EXPECT_TRUE(game_running_in(*processes, retail, game_executable_names(retail)));
  EXPECT_FALSE(game_running_in(*processes, game / "_classic_", game_executable_names(game / "_classic_")));

  child->kill();
  child->wait();
  const auto after = find_game_processes();
  ASSERT_TRUE(after);
  EXPECT_FALSE(game_running_in(*after, retail, game_executable_names(retail)));
}

}  // namespace
}  // namespace qh
