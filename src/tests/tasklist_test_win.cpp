// The system's process listing, asked when the process list itself cannot be taken.
#include <gtest/gtest.h>

#include "engine.hpp"
#include "own_game_name.hpp"
#include "platform/tasklist.hpp"
#include "support/child_process.hpp"
#include "support/os.hpp"
#include "temp_dir.hpp"
#include "text.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

// The helper is copied under the game's file name because the listing shows processes by the name
// of their program file.
TEST(TaskList, ListsARunningGame) {
  if (test::under_wine()) GTEST_SKIP() << "Wine gap: tasklist.exe prints nothing";
  test::TempDir tmp;
  const fs::path exe = tmp / "_retail_" / test::own_game_name();
  fs::create_directories(exe.parent_path());
  fs::copy_file(QH_TEST_HELPER, exe);
  const std::vector<std::string> names = {ascii_lower(test::own_game_name())};
  const auto before = tasklist_csv();
  // The listing must work before the game starts, so that a failure further down points at the
  // game and not at the listing.
  ASSERT_TRUE(before);
  EXPECT_NE(before->find("\"app_tests.exe\""), std::string::npos) << *before;

  auto game = test::ChildProcess::start(exe, {"sleep", "60"});
  ASSERT_TRUE(game) << game.error();
  // The helper sleeps for 60 seconds, which keeps it running while this second listing is taken.
  const auto during = tasklist_csv();
  ASSERT_TRUE(during);
  EXPECT_TRUE(tasklist_shows_game(*during, names)) << *during;
}

}  // namespace
}  // namespace qh
