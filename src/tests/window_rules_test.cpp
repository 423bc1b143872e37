// Rules of the main window that need no desktop: where the folder dialog opens and how long
// a hidden window keeps its page.
#include <gtest/gtest.h>

#include <string>

#include "folder_dialog.hpp"
#include "page_release.hpp"
#include "temp_dir.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(FolderDialogStart, GameFolderFirstThenTheUsualInstallFolder) {
  test::TempDir tmp;
  const fs::path game = tmp / "World of Warcraft";
  const fs::path drive = tmp / "drive_c";
  const fs::path file = tmp / "a file";
  fs::create_directories(game);
  fs::create_directories(drive);
  test::write_text(file, "x");
  const std::optional<fs::path> none;
  const struct {
    std::optional<fs::path> game_folder;
    std::optional<fs::path> usual_folder;
    std::optional<fs::path> want;
  } cases[] = {
      {game, drive, game},
      {none, drive, drive},
      {fs::path(), drive, drive},          // an empty stored folder is no folder
      {tmp / "moved away", drive, drive},  // the game folder is gone
      {file, drive, drive},                // a file is no folder to open
      {game, none, game},
      {game, tmp / "no such drive", game},
      {none, none, none},
      {tmp / "moved away", tmp / "no such drive", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(folder_dialog_start(c.game_folder, c.usual_folder), c.want)
        << c.game_folder.value_or("-") << " | " << c.usual_folder.value_or("-");
  }
}

TEST(PageReleaseDelay, FiveMinutesUnlessADevelopmentBuildIsToldOtherwise) {
  const auto env_with = [](std::optional<std::string> value) -> EnvLookup {
    return [value](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "QH_PAGE_RELEASE_MS") return value;
      return std::nullopt;
    };
  };
  const struct {
    bool development;
    std::optional<std::string> value;
    std::chrono::milliseconds want;
  } cases[] = {
      {false, std::nullopt, 5min},
      {false, "200", 5min},  // a release build never takes it
      {true, std::nullopt, 5min},
      {true, "200", 200ms},
      {true, "0", 0ms},
      {true, "", 5min},
      {true, "-5", 5min},
      {true, "2s", 5min},
      {true, " 200", 5min},
      {true, "99999999999", 5min},  // past what a timer takes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_release_delay(c.development, env_with(c.value)), c.want)
        << c.development << " " << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qh
