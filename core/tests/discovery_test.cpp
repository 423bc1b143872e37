#include "discovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "game_folder.hpp"
#include "scratch_dir.hpp"
#include "support/os.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

using test::add_account;
using test::add_version;
using test::names_of;
using test::write_file;
using TempDir = testing::ScratchDir;

TEST(VersionFolderName, NeedsThreeBytesBetweenUnderscores) {
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"_", false},
      {"__", false},
      {"___", true},
      {"_retail_", true},
      {"_classic_era_", true},
      {"_anniversary_", true},
      {"_retail", false},
      {"retail_", false},
      {"_x", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_version_folder_name(name), expected) << name;
}

TEST(GameFolderOf, VersionFolderBecomesItsParent) {
  const std::pair<const char*, const char*> cases[] = {
      {"/games/WoW/_retail_", "/games/WoW"},
      {"/games/WoW/_retail_/", "/games/WoW"},
      {"/games/WoW//_retail_//", "/games/WoW"},
      {"C:\\Games\\WoW\\_classic_\\", "C:\\Games\\WoW"},
      {"C:\\_classic_", "C:\\"},
      {"/_retail_", "/"},
      {"_retail_", "_retail_"},  // no parent to use
      {"/games/WoW", "/games/WoW"},
      {"/games/WoW/_retail_/Interface", "/games/WoW/_retail_/Interface"},
      {"/games/WoW/_retail", "/games/WoW/_retail"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(game_folder_of(in).native(), fs::path(out).native()) << in;
  // A name that is not valid Unicode is no version folder name.
  const fs::path odd = fs::path("/games/WoW") / test::not_unicode_name("_", "_");
  EXPECT_EQ(game_folder_of(odd), odd);
}

TEST(SamePath, ComparesComponentByComponent) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/a/b", "/a//b/", true},
      {"/a/./b", "/a/b", true},
      {"/a\\b", "/a/b", true},
      {"C:\\Games\\WoW", "c:/Games/WoW/", true},
      {"C:\\Games\\WoW", "C:\\games\\WoW", false},
      {"/a/b", "a/b", false},
      {"/a/b", "/a/b/c", false},
      {"/a/../b", "/b", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(ListVersions, KeepsVersionFoldersWithTheAddonSortedByBytes) {
  TempDir tmp;
  const fs::path game = tmp.path() / "World of Warcraft";
  add_version(game, "_retail_");
  add_version(game, "_classic_era_", "## Title: Quillhaven\n");
  add_version(game, "_classic_");
  add_version(game, "___");
  add_version(game, "__");                               // too short
  add_version(game, "_x");                               // no closing underscore
  fs::create_directories(game / "_ptr_" / "Interface");  // no addon
  write_file(game / "_beta_", "a file where a folder is expected");
  fs::create_directories(game / "_dirtoc_" / "Interface" / "AddOns" / "Quillhaven" / "Quillhaven.toc");

  const std::vector<Install> installs = list_versions(game);
  EXPECT_EQ(names_of(installs), (std::vector<std::string>{"___", "_classic_", "_classic_era_", "_retail_"}));
  ASSERT_EQ(installs.size(), 4u);
  EXPECT_EQ(installs[1].path, game / "_classic_");
  EXPECT_EQ(installs[1].interface_line, "## Interface: 110002");
  EXPECT_EQ(installs[2].interface_line, std::nullopt);

  // A version folder lists the same installations as its game folder.
  EXPECT_EQ(list_versions(game / "_retail_"), installs);
  EXPECT_EQ(list_versions(fs::path(game) += "/_classic_/"), installs);

  EXPECT_TRUE(list_versions(tmp.path() / "missing").empty());
  write_file(tmp.path() / "notes.txt", "a file where a game folder is expected");
  EXPECT_TRUE(list_versions(tmp.path() / "notes.txt").empty());
}

TEST(ListVersions, ALinkToAVersionFolderCountsAndADeadOneDoesNot) {
  if (const auto why = test::no_symlinks()) GTEST_SKIP() << *why;
  TempDir tmp;
  const fs::path game = tmp.path() / "World of Warcraft";
  add_version(game, "_retail_");
  fs::create_directory_symlink(game / "_retail_", game / "_link_");
  fs::create_directory_symlink(game / "_gone_", game / "_dead_");
  EXPECT_EQ(names_of(list_versions(game)), (std::vector<std::string>{"_link_", "_retail_"}));
}

TEST(ListVersions, ANameThatIsNotUnicodeIsLeftOut) {
  if (const auto why = test::no_byte_names()) GTEST_SKIP() << *why;
  TempDir tmp;
  const fs::path game = tmp.path() / "World of Warcraft";
  add_version(game, "_retail_");
  add_version(game, test::not_unicode_name("_", "_"));
  EXPECT_EQ(names_of(list_versions(game)), std::vector<std::string>{"_retail_"});
}

TEST(AddonTocPath, JoinsTheAddonFolder) {
  EXPECT_EQ(addon_toc_path("/g/_retail_"), fs::path("/g/_retail_/Interface/AddOns/Quillhaven/Quillhaven.toc"));
}

TEST(TocInterfaceLine, FirstInterfaceLineTrimmedInItsOwnCase) {
  const std::string bom = "\xEF\xBB\xBF";
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {bom + "## Interface: 110002\r\n## Title: Quillhaven\r\n", "## Interface: 110002"},
      {bom + bom + "## Interface: 1\n", "## Interface: 1"},
      {"## INTERFACE:11507", "## INTERFACE:11507"},
      {"## Title: x\n  ## interface: 3  \n## Interface: 4\n", "## interface: 3"},
      {"\t## Interface: 5\xC2\xA0\r\n", "## Interface: 5"},  // no-break space is white space
      {"## Interface:", "## Interface:"},
      {"## Interface: 7\xFF\n", "## Interface: 7\xEF\xBF\xBD"},
      {"##Interface: 1\n", std::nullopt},
      {" " + bom + "## Interface: 6\n", std::nullopt},  // the mark counts only at the line's start
      {"## Interface\n## Notes: x\n", std::nullopt},
      {"", std::nullopt},
  };
  TempDir tmp;
  const fs::path toc = tmp.path() / "Quillhaven.toc";
  for (const auto& [content, expected] : cases) {
    write_file(toc, content);
    EXPECT_EQ(toc_interface_line(toc), expected) << content;
  }
  EXPECT_EQ(toc_interface_line(tmp.path() / "missing.toc"), std::nullopt);
  EXPECT_EQ(toc_interface_line(tmp.path()), std::nullopt);  // a folder cannot be read
}

TEST(ListAccounts, AccountsWithTheSavedVariablesFileSortedByBytes) {
  TempDir tmp;
  const fs::path version = tmp.path() / "_retail_";
  add_account(version, "Account1");
  add_account(version, "ACCOUNT2");
  fs::create_directories(version / "WTF" / "Account" / "NoSaved" / "SavedVariables");
  fs::create_directories(version / "WTF" / "Account" / "Folder" / "SavedVariables" / "Quillhaven.lua");
  write_file(version / "WTF" / "Account" / "SavedVariables", "a file where an account folder is expected");

  const std::vector<GameAccount> accounts = list_accounts(version);
  ASSERT_EQ(accounts.size(), 2u);
  EXPECT_EQ(accounts[0].name, "ACCOUNT2");
  EXPECT_EQ(accounts[1].name, "Account1");
  EXPECT_EQ(accounts[1].saved_variables_path,
            version / "WTF" / "Account" / "Account1" / "SavedVariables" / "Quillhaven.lua");
  EXPECT_TRUE(list_accounts(tmp.path() / "missing").empty());
}

TEST(ListAccounts, AnAccountNameThatIsNotUnicodeIsLeftOut) {
  if (const auto why = test::no_byte_names()) GTEST_SKIP() << *why;
  TempDir tmp;
  const fs::path version = tmp.path() / "_retail_";
  add_account(version, "Account1");
  add_account(version, test::not_unicode_name("", "bad"));
  const std::vector<GameAccount> accounts = list_accounts(version);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0].name, "Account1");
}

TEST(ReadPortal, AcceptedRegionFromTheFirstGoodPortalLine) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"SET locale \"enUS\"\nSET portal \"EU\"\n", "eu"},
      {"set PORTAL us", "us"},
      {"SET portal \"xx\"\r\nSET portal \"KR\"\r\n", "kr"},
      {"  SET portal \"TW\"  \r\n", "tw"},
      {"SET portal\t\"CN\"", "cn"},
      {"SET\xE3\x80\x80portal cn", "cn"},  // ideographic space separates too
      {"SET portal \"\"EU\"\"", "eu"},
      {"SET  portal \"EU\"", std::nullopt},
      {"SET portal", std::nullopt},
      {"SET portal \"E U\"", std::nullopt},
      {"SET portal \"EU\" now", std::nullopt},
      {"SET realmList \"eu.logon\"", std::nullopt},
      {"SET portal \"test\"", std::nullopt},
  };
  TempDir tmp;
  for (const auto& [content, expected] : cases) {
    write_file(tmp.path() / "WTF" / "Config.wtf", content);
    EXPECT_EQ(read_portal(tmp.path()), expected) << content;
  }
  EXPECT_EQ(read_portal(tmp.path() / "missing"), std::nullopt);
}

TEST(DetectGameRoot, TakesTheFirstCandidateWithAnInstallation) {
  TempDir tmp;
  const fs::path stored = tmp.path() / "Stored";
  const fs::path registry = tmp.path() / "Registry";
  const fs::path bare = tmp.path() / "Bare";
  const fs::path drive = tmp.path() / "drive";
  add_version(stored, "_retail_");
  add_version(registry, "_classic_");
  fs::create_directories(bare / "_retail_" / "Interface" / "AddOns");  // versions without the addon
  add_version(drive / "Program Files" / "World of Warcraft", "_retail_");
  add_version(drive / "World of Warcraft", "_retail_");

  // A stored version folder is tried as its game folder, before the registry.
  auto found = detect_game_root(stored / "_retail_", {registry}, {drive});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, stored);
  EXPECT_EQ(names_of(found->second), std::vector<std::string>{"_retail_"});

  // A registry value naming a version folder, separator and all, gives its game folder.
  found = detect_game_root(std::nullopt, {bare, fs::path(registry) += "/_classic_/"}, {drive});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, registry);

  // The default folders of a drive, in their order.
  found = detect_game_root(bare, {}, {tmp.path() / "nodrive", drive});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, drive / "Program Files" / "World of Warcraft");

  EXPECT_EQ(detect_game_root(bare, {bare / "_retail_"}, {tmp.path() / "nodrive"}), std::nullopt);
}

}  // namespace
}  // namespace qh
