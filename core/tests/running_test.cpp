/*
 * Pins the rules that decide whether the game runs in a given version folder, using made-up
 * process lists and scratch folders, so no real process has to start. The name rules for
 * executables and bundles come first, then the text form that makes two spellings of a path equal.
 * After them comes the decision itself, which takes processes, a folder and a list of lower-case
 * executable names. The last tests read such a list from a folder on disk.
 */
#include "running.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game_folder.hpp"
#include "platform/path_text.hpp"
#include "scratch_dir.hpp"
#include "support/os.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

using platform::path_from_utf8;
using test::write_file;
using TempDir = testing::ScratchDir;

// An executable must begin with "wow" and end in ".exe", in any letter case: "World of
// Warcraft.exe" fails at its start, "Wow.exe.bak" at its end.
TEST(GameNames, ExecutableAndBundleRules) {
  const std::pair<const char*, bool> executables[] = {
      {"Wow.exe", true},
      {"WowClassic.exe", true},
      {"WOWT.EXE", true},
      {"wow.exe", true},
      {"World of Warcraft.exe", false},
      {"Wow.exe.bak", false},
      {"Wow", false},
      {"wow", false},
      {".exe", false},
      {"xwow.exe", false},
      {"wow.ex", false},
  };
  for (const auto& [name, expected] : executables) EXPECT_EQ(is_game_executable_name(name), expected) << name;

  // A bundle needs both the full "World of Warcraft" start and the ".app" end; "Warcraft.app" has
  // just the second.
  const std::pair<const char*, bool> bundles[] = {
      {"World of Warcraft.app", true}, {"world of warcraft test.APP", true},
      {"World of Warcraft", false},    {"World of Warcraft.app.zip", false},
      {"Warcraft.app", false},
  };
  for (const auto& [name, expected] : bundles) EXPECT_EQ(is_game_bundle_name(name), expected) << name;
}

// The result is a key for comparing, not a path to open. It can be longer than its input: the two
// bytes C4 B0 become three, an "i" and a combining dot. A byte that is not UTF-8 turns into the
// replacement character instead of failing.
TEST(NormalisedPathText, IgnoresSlashKindLongPrefixTrailingSeparatorsAndCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Games\\WoW\\_retail_\\", "c:\\games\\wow\\_retail_"},
      {"c:/games/wow/_retail_//", "c:\\games\\wow\\_retail_"},
      {"\\\\?\\C:\\Games\\WoW", "c:\\games\\wow"},
      {"//?/C:/Games", "c:\\games"},
      {"/home/\xC3\x85SA/\xCE\xA3OFT", "\\home\\\xC3\xA5sa\\\xCF\x83oft"},  // full Unicode lower case
      {"C:\\\xC4\xB0", "c:\\i\xCC\x87"},                                    // one letter, two lower-case ones
      {"/bad\xFF", "\\bad\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalised_path_text(path_from_utf8(in)), out) << in;
}

TEST(GameRunningIn, ImagePathMustBeTheGameDirectlyInTheVersionFolder) {
  const std::string v = "C:\\Games\\WoW\\_retail_";
  const std::vector<std::string> names = {"wow.exe"};
  // Paths as UTF-8 text.
  struct Process {
    std::string exe_name;
    std::optional<std::string> image_path;
  };
  struct Case {
    Process process;
    std::string folder;
    std::vector<std::string> names;
    bool running;
  };
  // A missing image path stays missing, since "path unknown" falls back to the name while a path
  // that does not match rules the process out.
  const auto info = [](const Process& p) {
    return ProcessInfo{p.exe_name, p.image_path ? std::optional(path_from_utf8(*p.image_path)) : std::nullopt};
  };
  // With a path, the file must sit right in the folder and bear a game name, even one absent from
  // the list: WowT.exe passes though the list holds just wow.exe. The row with "x" gives
  // _retail_x\Wow.exe, which begins with the folder's text, so comparing prefixes without a
  // separator would accept it. The bundle rows pass an empty list, so the path alone decides.
  const Case cases[] = {
      {{"Wow.exe", v + "\\Wow.exe"}, v, names, true},
      {{"Wow.exe", "C:\\Games\\WoW\\_classic_\\Wow.exe"}, v, names, false},
      {{"Wow.exe", "C:\\Other\\WoW\\_retail_\\Wow.exe"}, v, names, false},
      {{"Wow.exe", v + "\\Sub\\Wow.exe"}, v, names, false},
      {{"Wow.exe", v + "\\A\\B\\Wow.exe"}, v, names, false},
      {{"Wow.exe", v + "x\\Wow.exe"}, v, names, false},
      {{"Wow.exe", "c:/games/wow/_RETAIL_/WOW.EXE"}, "C:\\GAMES\\WoW\\_retail_\\", names, true},
      {{"Wow.exe", "\\\\?\\C:\\Games\\WoW\\_retail_\\WowT.exe"}, v, names, true},
      {{"Wow.exe", v + "\\Launcher.exe"}, v, names, false},
      {{"Wow.exe", v}, v, names, false},
      // The bundle's executable, inside <bundle>.app\Contents\MacOS.
      {{"Wow.exe", v + "\\World of Warcraft.app\\Contents\\MacOS\\World of Warcraft"}, v, {}, true},
      {{"Wow.exe", v + "\\World of Warcraft.app\\Contents\\MacOS\\"}, v, {}, false},
      {{"Wow.exe", v + "\\World of Warcraft.app\\Contents\\Resources\\x"}, v, {}, false},
      {{"Wow.exe", v + "\\Warcraft.app\\Contents\\MacOS\\x"}, v, {}, false},
      // Unicode capitals in the folder compare in lower case.
      {{"Wow.exe", "D:\\Spiele\\\xC3\xA5sa\\_retail_\\Wow.exe"}, "D:\\SPIELE\\\xC3\x85SA\\_retail_", names, true},
      // Without an image path, the name decides.
      {{"WOW.EXE", std::nullopt}, v, names, true},
      {{"Wow.exe", std::nullopt}, v, {}, false},
      {{"Wow.exe", std::nullopt}, v, {"wowclassic.exe"}, false},
  };
  // Each process is judged alone, so no other entry can account for the answer.
  for (const auto& c : cases) {
    EXPECT_EQ(game_running_in({info(c.process)}, path_from_utf8(c.folder), c.names), c.running)
        << c.process.exe_name << " at " << c.process.image_path.value_or("(none)") << " in " << c.folder;
  }
  EXPECT_FALSE(game_running_in({}, v, names));
  // Any one matching process is enough; the executable names do not count for one with a path.
  EXPECT_TRUE(game_running_in({{"Wow.exe", "C:\\Elsewhere\\Wow.exe"}, {"Wow.exe", std::nullopt}}, v, names));
  // Without the pathless entry the same list gives no match: a known path elsewhere outweighs a
  // fitting name.
  EXPECT_FALSE(game_running_in({{"Wow.exe", "C:\\Elsewhere\\Wow.exe"}}, v, names));
}

TEST(GameExecutableNames, LowerCaseGameNamesOfTheVersionFolder) {
  TempDir tmp;
  const fs::path version = tmp.path() / "_classic_";
  write_file(version / "WowClassic.exe", "");
  write_file(version / "Wow.exe.bak", "");
  write_file(version / "World of Warcraft.exe", "");
  write_file(version / "readme.txt", "");
  fs::create_directories(version / "WOWT.EXE");  // whatever its type
  fs::create_directories(version / "World of Warcraft Test.app" / "Contents");
  // Repeated endings all go: "Beta.app.app" is listed as "world of warcraft beta", without any
  // ".app".
  fs::create_directories(version / "World of Warcraft Beta.app.app");

  // Directory order is unspecified, so the names are sorted before comparing.
  std::vector<std::string> names = game_executable_names(version);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"world of warcraft beta", "world of warcraft test", "wowclassic.exe",
                                             "wowt.exe"}));

  write_file(tmp.path() / "_retail_" / "WowClassic.exe", "");
  // The folder's own name does not narrow the result: a classic executable inside _retail_ still
  // counts.
  EXPECT_EQ(game_executable_names(tmp.path() / "_retail_"), std::vector<std::string>{"wowclassic.exe"});
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_TRUE(game_executable_names(tmp.path() / "missing").empty());
}

TEST(GameExecutableNames, ANameThatIsNotUnicodeIsLeftOut) {
  if (const auto why = test::no_byte_names()) GTEST_SKIP() << *why;
  TempDir tmp;
  write_file(tmp.path() / "Wow.exe", "");
  // This name is built from "wow" and ".exe", so its encoding is what keeps it out, and the
  // readable name beside it must still be listed.
  write_file(tmp.path() / test::not_unicode_name("wow", ".exe"), "");
  EXPECT_EQ(game_executable_names(tmp.path()), std::vector<std::string>{"wow.exe"});
}

}  // namespace
}  // namespace qh
