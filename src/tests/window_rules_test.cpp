// Rules of the main window that need no desktop: where the folder dialog opens, how long
// a hidden window keeps its page and which of the page's answers let it go.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

TEST(PageReleaseQuestions, OnlyAFreshNothingHeldFromAHiddenWindowLetsThePageGo) {
  // One step of the window's life: a question, a change of the window, or the answer to the
  // question asked at step `question` (counted from 0).
  struct Step {
    enum Kind { ask, change, answer } kind;
    int question = 0;
    PageAnswer reply = PageAnswer::none;
  };
  const auto ask = Step{Step::ask};
  const auto change = Step{Step::change};
  const auto answer = [](int question, PageAnswer reply) { return Step{Step::answer, question, reply}; };
  const struct {
    const char* name;
    std::vector<Step> steps;
    bool hidden;  // when the last answer arrives
    bool want;    // the last answer lets the page go
  } cases[] = {
      {"nothing held", {ask, answer(0, PageAnswer::nothing_held)}, true, true},
      {"held", {ask, answer(0, PageAnswer::held)}, true, false},
      {"no answer", {ask, answer(0, PageAnswer::none)}, true, false},
      {"shown meanwhile", {ask, answer(0, PageAnswer::nothing_held)}, false, false},
      {"shown again before the answer", {ask, change, answer(0, PageAnswer::nothing_held)}, false, false},
      {"shown and hidden again", {ask, change, change, answer(0, PageAnswer::nothing_held)}, true, false},
      {"an earlier question answered late", {ask, ask, answer(0, PageAnswer::nothing_held)}, true, false},
      {"the latest of two questions", {ask, ask, answer(1, PageAnswer::nothing_held)}, true, true},
      {"asked again after a change", {ask, change, ask, answer(1, PageAnswer::nothing_held)}, true, true},
  };
  for (const auto& c : cases) {
    PageReleaseQuestions questions;
    std::vector<std::uint64_t> tickets;
    bool released = false;
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::ask:
          tickets.push_back(questions.ask());
          break;
        case Step::change:
          questions.window_changed();
          break;
        case Step::answer:
          released = questions.may_release(tickets.at(static_cast<std::size_t>(step.question)), step.reply, c.hidden);
          break;
      }
    }
    EXPECT_EQ(released, c.want) << c.name;
  }
}

}  // namespace
}  // namespace qh
