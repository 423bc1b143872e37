/*
 * Exercises discovery from single path and text rules up to a whole search for the game's folder.
 * The helpers build throwaway trees under a scratch folder, and the tests compare results with
 * exact lists, so order and spelling matter as much as content. For the Wine tests a fixture lays
 * out a prefix, a test adds system.reg or default folders, and the install paths and drive roots
 * found there flow into detect_game_root. HOME and WINEPREFIX select the prefix, so they must be
 * set before a search runs or a Registry is made.
 */
#include "discovery.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry.hpp"
#include "scratch_dir.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

using TempDir = testing::ScratchDir;

// Sets or unsets one environment variable for a scope and puts the earlier state back at its end.
// Objects nest: C++ destroys in reverse order, so a test's own object gives way to the fixture's
// value, and that one to the value of the process.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may stop being
    // valid once setenv or unsetenv runs. A variable that was absent leaves old_ empty, which is
    // not the same as one set to an empty string.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // Without the unset branch, a variable that was absent before would outlive the test.
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // A copy would restore the variable a second time, perhaps over a later change.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass literals.
  // The value is used in the constructor alone and may be a temporary.
  const char* name_;
  std::optional<std::string> old_;
};

// Replaces a file that exists, since ofstream truncates by default; table-driven tests rely on
// this to reuse one path for every row. The stream closes on return, so a later read sees the
// whole content.
void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  // Binary mode rules out newline translation, so rows with "\r\n" reach the disk byte for byte.
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A version folder with the addon; `toc` is its .toc's content.
void add_version(const fs::path& game, const std::string& name, std::string_view toc = "## Interface: 110002\n") {
  // The location comes from the code under test, so this helper follows a change of layout; the
  // AddonTocPath test pins the layout itself with a literal path.
  write_file(addon_toc_path(game / name), toc);
}

// Creates the file whose presence makes list_accounts count the folder as an account. The tests
// look at its path, not at its content.
void add_account(const fs::path& version, const std::string& name) {
  write_file(version / "WTF" / "Account" / name / "SavedVariables" / "Quillhaven.lua", "Quillhaven = {}\n");
}

// Keeps the order of the input, so comparing names also checks the sorting.
std::vector<std::string> names_of(const std::vector<Install>& installs) {
  std::vector<std::string> names;
  for (const Install& i : installs) names.push_back(i.name);
  return names;
}

// "___" is the shortest match: an underscore at each end and one byte between. "__" has both ends
// but nothing between them, and in "_" a single byte would have to serve as both ends.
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

// Just one trailing version component is dropped, with the separators around it. A version name
// deeper inside stays, as in the row ending in Interface. A root keeps its separator:
// "C:\_classic_" gives "C:\", because "C:" alone means the current folder of that drive on
// Windows.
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
      {"/games/WoW/_\xFF_", "/games/WoW/_\xFF_"},  // not valid Unicode
  };
  // Compares the native text, not the paths: std::filesystem treats repeated separators as equal,
  // so a path comparison would also accept "/games//WoW".
  for (const auto& [in, out] : cases) EXPECT_EQ(game_folder_of(in).native(), out) << in;
}

// Both kinds of slash separate, and empty or "." components drop out. Case is ignored for the
// drive letter but counts in folder names. ".." stays a component, so "/a/../b" differs from "/b";
// if /a were a link, they could be different folders.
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
  // A link to a version folder counts, under its own name. The next link points at a folder that
  // is not created, and is left out.
  fs::create_directory_symlink(game / "_retail_", game / "_link_");
  fs::create_directory_symlink(game / "_gone_", game / "_dead_");
  // Here the .toc path exists but is a folder, which does not count as the addon.
  fs::create_directories(game / "_dirtoc_" / "Interface" / "AddOns" / "Quillhaven" / "Quillhaven.toc");
  // The addon file is present, yet a name that is not valid UTF-8 keeps the folder out of the
  // list.
  add_version(game, "_\xFF_");

  const std::vector<Install> installs = list_versions(game);
  // An underscore is 0x5F and lower-case letters start at 0x61, so "___" comes first; "_classic_"
  // is a prefix of "_classic_era_" and precedes it. The parentheses keep the commas in the braces
  // from splitting the macro's arguments.
  EXPECT_EQ(names_of(installs), (std::vector<std::string>{"___", "_classic_", "_classic_era_", "_link_", "_retail_"}));
  // Ends the test on a wrong size, since the indexing below would then read past the end.
  ASSERT_EQ(installs.size(), 5u);
  EXPECT_EQ(installs[1].path, game / "_classic_");
  EXPECT_EQ(installs[1].interface_line, "## Interface: 110002");
  // A .toc without an Interface line still makes an installation; only this field stays empty.
  EXPECT_EQ(installs[2].interface_line, std::nullopt);

  // A version folder lists the same installations as its game folder.
  EXPECT_EQ(list_versions(game / "_retail_"), installs);
  // With a trailing separator filename() of a std::filesystem path is empty, so this spelling
  // needs its own check.
  EXPECT_EQ(list_versions(fs::path(game.native() + "/_classic_/")), installs);

  EXPECT_TRUE(list_versions(tmp.path() / "missing").empty());
  write_file(tmp.path() / "notes.txt", "a file where a game folder is expected");
  EXPECT_TRUE(list_versions(tmp.path() / "notes.txt").empty());
}

TEST(AddonTocPath, JoinsTheAddonFolder) {
  EXPECT_EQ(addon_toc_path("/g/_retail_"), fs::path("/g/_retail_/Interface/AddOns/Quillhaven/Quillhaven.toc"));
}

TEST(TocInterfaceLine, FirstInterfaceLineTrimmedInItsOwnCase) {
  const std::string bom = "\xEF\xBB\xBF";
  // The match needs "## Interface:" with its space and colon, in any case, but no value after it.
  // Outer white space is trimmed and the case is kept. Byte order marks at the start are dropped,
  // even two of them, and the invalid byte 0xFF comes back as U+FFFD, which is EF BF BD in UTF-8.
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
  // Sorts first although it is added second: at the second byte 'C' is 0x43 and 'c' is 0x63.
  add_account(version, "ACCOUNT2");
  // The literal is split because b, a and d are hex digits and would be taken into the \xFF
  // escape. The name is not valid UTF-8, so this account is left out.
  add_account(version,
              "\xFF"
              "bad");
  // Two near misses: a SavedVariables folder without the file, then a folder that bears the file's
  // name.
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

TEST(ReadPortal, AcceptedRegionFromTheFirstGoodPortalLine) {
  // A line with an unknown region does not end the search: "xx" is passed over and "KR" on the
  // next line gives "kr". Quotes are stripped even when doubled, and results are in lower case.
  // Two spaces after SET make the line fail, as does text after the value.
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
    // The scratch folder itself plays the version folder here, with the config file under its WTF
    // folder.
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
  // A second default folder on the same drive, so that the check further down can show which one
  // is tried first.
  add_version(drive / "World of Warcraft", "_retail_");

  // A stored version folder is tried as its game folder, before the registry.
  auto found = detect_game_root(stored / "_retail_", {registry}, {drive});
  ASSERT_TRUE(found);
  // The registry folder holds an installation too, so this result shows that the stored folder
  // wins.
  EXPECT_EQ(found->first, stored);
  EXPECT_EQ(names_of(found->second), std::vector<std::string>{"_retail_"});

  // A registry value naming a version folder, separator and all, gives its game folder.
  found = detect_game_root(std::nullopt, {bare, fs::path(registry.native() + "/_classic_/")}, {drive});
  ASSERT_TRUE(found);
  // The first registry entry has a version folder without the addon, which does not stop the
  // search at it.
  EXPECT_EQ(found->first, registry);

  // The default folders of a drive, in their order.
  found = detect_game_root(bare, {}, {tmp.path() / "nodrive", drive});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, drive / "Program Files" / "World of Warcraft");

  // Every source offers a folder, but none leads to an installation; the answer is then no value,
  // not a root with an empty list.
  EXPECT_EQ(detect_game_root(bare, {bare / "_retail_"}, {tmp.path() / "nodrive"}), std::nullopt);
}

// A Wine prefix the way Wine lays it out: system.reg and dosdevices links to drive folders.
class WinePrefix : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = tmp_.path() / "prefix";
    fs::create_directories(prefix_ / "dosdevices");
    fs::create_directories(prefix_ / "drive_c");
    fs::create_directories(prefix_ / "drive_d");
    // The targets are relative to dosdevices, so the links still resolve after a test renames the
    // whole prefix.
    fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
    fs::create_directory_symlink("../drive_d", prefix_ / "dosdevices" / "d:");
    // Shares the folder of c:. Drive listing is expected to leave it out, while path mapping
    // follows it.
    fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "a:");
    // Dangling on purpose: drive_gone is not created.
    fs::create_directory_symlink("../drive_gone", prefix_ / "dosdevices" / "e:");
  }

  // Puts the file header before the body and replaces any earlier system.reg. Backslashes in a
  // body are escaped twice, for C++ and for the registry text: four in the source are two in the
  // file and one in the key name.
  void write_registry(std::string_view body) {
    write_file(prefix_ / "system.reg",
               std::string("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n") +
                   std::string(body));
  }

  // Must stay above home_, whose initialiser calls tmp_.path(); members are built in the order of
  // their declaration.
  TempDir tmp_;
  fs::path prefix_;
  // Names a folder the fixture does not create, so a search cannot reach the real prefix of
  // whoever runs the tests.
  ScopedEnv home_{"HOME", (tmp_.path() / "home").native()};
  ScopedEnv wineprefix_{"WINEPREFIX", std::nullopt};
};

TEST_F(WinePrefix, DetectsTheGameFromTheRegistry) {
  const fs::path c = prefix_ / "drive_c";
  const fs::path game = c / "Program Files (x86)" / "World of Warcraft";
  add_version(game, "_retail_");
  add_version(game, "_classic_");
  add_account(game / "_retail_", "ACCOUNT");
  write_file(game / "_retail_" / "WTF" / "Config.wtf", "SET portal \"EU\"\n");
  const fs::path beta = prefix_ / "drive_d" / "Games" / "WoW Beta";
  add_version(beta, "_beta_");
  // Two of these keys yield paths. The rest fall out: a sibling key outside the game's names, a
  // key name in lower case, and a dword where text is needed. A str(2) value counts as text. A
  // missing folder is not the reason for a drop, as ReadsSystemRegOncePerSearch expects paths to
  // folders that do not exist.
  write_registry(
      "[Software\\\\Wow6432Node\\\\Blizzard Entertainment] 1700000000\n"
      "#time=1da0b2c3d4e5f60\n"
      "\n"
      "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\Battle.net] 1700000000\n"
      "\"InstallPath\"=\"C:\\\\Program Files (x86)\\\\Battle.net\"\n"
      "\n"
      "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\World of Warcraft] 1700000000\n"
      "#time=1da0b2c3d4e5f60\n"
      "\"GamePath\"=\"C:\\\\Program Files (x86)\\\\World of Warcraft\\\\_retail_\\\\Wow.exe\"\n"
      "\"InstallPath\"=\"c:\\\\program files (x86)\\\\world of warcraft\\\\_retail_\\\\\"\n"
      "\n"
      "[Software\\\\Wow6432Node\\\\Blizzard Entertainment\\\\world of warcraft ptr] 1700000000\n"
      "\"InstallPath\"=\"C:\\\\Elsewhere\"\n"
      "\n"
      "[Software\\\\Blizzard Entertainment\\\\World of Warcraft Beta] 1700000000\n"
      "\"InstallPath\"=str(2):\"D:\\\\Games\\\\WoW Beta\"\n"
      "\n"
      "[Software\\\\Blizzard Entertainment\\\\World of Warcraft Old] 1700000000\n"
      "\"InstallPath\"=dword:00000001\n");
  ScopedEnv env("WINEPREFIX", prefix_.native());

  // The registry text is in lower case and ends in a backslash; the path comes back as spelled on
  // disk.
  EXPECT_EQ(find_install_paths(), (std::vector<fs::path>{game / "_retail_", beta}));
  EXPECT_EQ(list_drive_roots(), (std::vector<fs::path>{c, prefix_ / "drive_d"}));

  const auto found = detect_game_root(std::nullopt, find_install_paths(), list_drive_roots());
  ASSERT_TRUE(found);
  // The registry names _retail_, but the root is its parent, which is why _classic_ is found as
  // well.
  EXPECT_EQ(found->first, game);
  EXPECT_EQ(names_of(found->second), (std::vector<std::string>{"_classic_", "_retail_"}));
  const Install& retail = found->second[1];
  EXPECT_EQ(retail.interface_line, "## Interface: 110002");
  ASSERT_EQ(list_accounts(retail.path).size(), 1u);
  EXPECT_EQ(list_accounts(retail.path)[0].name, "ACCOUNT");
  EXPECT_EQ(read_portal(retail.path), "eu");
}

TEST_F(WinePrefix, FindsTheGameInADefaultFolderWithoutRegistry) {
  const fs::path game = prefix_ / "drive_d" / "World of Warcraft";
  add_version(game, "_classic_era_");
  // After the rename below, the prefix is .wine in this folder; the fixture keeps WINEPREFIX
  // unset.
  ScopedEnv env("HOME", tmp_.path().native());
  fs::rename(prefix_, tmp_.path() / ".wine");  // the prefix of a home folder without WINEPREFIX
  const fs::path moved = tmp_.path() / ".wine" / "drive_d" / "World of Warcraft";

  // No system.reg was written, so detection rests on the drive roots alone.
  EXPECT_TRUE(find_install_paths().empty());
  const auto found = detect_game_root(std::nullopt, find_install_paths(), list_drive_roots());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, moved);
}

// Names in a Wine prefix match without regard to case, as they do on Windows.
TEST_F(WinePrefix, FindsTheDefaultFoldersInAnyCase) {
  ScopedEnv env("WINEPREFIX", prefix_.native());
  const fs::path games[] = {
      prefix_ / "drive_c" / "program files (x86)" / "world of warcraft",
      prefix_ / "drive_c" / "PROGRAM FILES" / "World Of Warcraft",
      prefix_ / "drive_d" / "WORLD OF WARCRAFT",
  };
  for (const fs::path& game : games) {
    // One game folder exists at a time; without the removal at the end of the round, an earlier
    // one could hide the next.
    add_version(game, "_retail_");
    const auto found = detect_game_root(std::nullopt, find_install_paths(), list_drive_roots());
    ASSERT_TRUE(found) << game;
    EXPECT_EQ(found->first, game);
    fs::remove_all(game);
  }
}

// Counts the opens of a file through inotify; an open and its close are two events, so
// that the kernel cannot fold two opens into one.
class OpenCounter {
 public:
  // IN_NONBLOCK makes read fail on an empty queue instead of waiting, which ends the loop in
  // opens(). If either call fails, watch_ is -1 and watching() says so.
  explicit OpenCounter(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE);
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  bool watching() const { return watch_ >= 0; }

  // Drains the queue and returns the total since construction, not the opens since the last call.
  int opens() {
    alignas(inotify_event) char buf[4096];
    ssize_t got = 0;
    while ((got = ::read(fd_, buf, sizeof buf)) > 0) {
      for (char* at = buf; at < buf + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        if (event->mask & IN_OPEN) ++opens_;
        // Events vary in length: a fixed header, then len bytes of name.
        at += sizeof(inotify_event) + event->len;
      }
    }
    return opens_;
  }

 private:
  int fd_;
  int watch_ = -1;
  int opens_ = 0;
};

TEST_F(WinePrefix, ReadsSystemRegOncePerSearch) {
  std::string body;
  // Two registry views with three game keys each give six paths; the sibling key adds none. Both
  // views name the same three folders, so six also shows that repeated paths are kept.
  for (const char* key : {"Wow6432Node\\\\", ""}) {
    body += std::string("[Software\\\\") + key + "Blizzard Entertainment\\\\Battle.net] 1\n";
    for (const char* name : {"World of Warcraft", "World of Warcraft Beta", "World of Warcraft PTR"}) {
      body += std::string("[Software\\\\") + key + "Blizzard Entertainment\\\\" + name + "] 1\n" +
              "\"InstallPath\"=\"C:\\\\Games\\\\" + name + "\"\n";
    }
  }
  write_registry(body);
  ScopedEnv env("WINEPREFIX", prefix_.native());
  // Made after the file is written, or that open would be counted too.
  OpenCounter counter(prefix_ / "system.reg");
  ASSERT_TRUE(counter.watching());

  EXPECT_EQ(find_install_paths().size(), 6u);
  EXPECT_EQ(counter.opens(), 1);
  EXPECT_EQ(find_install_paths().size(), 6u);
  EXPECT_EQ(counter.opens(), 2) << "each search reads the file as it is then";
}

TEST_F(WinePrefix, ReadsValuesAndKeysOfSystemReg) {
  write_registry(
      "[Software\\\\Vendor] 1\n"
      "[Software\\\\Vendor\\\\One] 1\n"
      "\"Plain\"=\"C:\\\\Games\\\\WoW\"\n"
      "\"Quote\"=\"say \\\"hi\\\"\\tnow\"\n"
      "\"Expand\"=str(2):\"%ProgramFiles%\\\\WoW\"\n"
      "\"Multi\"=str(7):\"one\\0two\\0\"\n"
      "\"Latin\"=\"caf\\xe9 \\x00e9t\\xe9\"\n"
      "\"Pair\"=\"\\xd83d\\xde00\"\n"
      "\"Utf8\"=\"d\xC3\xA9j\xC3\xA0\"\n"
      "\"Number\"=dword:00000001\n"
      "\"Binary\"=hex:01,02\n"
      "@=\"default\"\n"
      "[Software\\\\Vendor\\\\Two\\\\Deep] 1\n"
      "[software\\\\vendor\\\\ONE\\\\Child] 1\n"
      "[Software\\\\Vendor\\\\Br\\]cket] 1\n");
  ScopedEnv env("WINEPREFIX", prefix_.native());
  const platform::Registry registry;

  // Escapes are decoded to UTF-8. In "Pair", 0xd83d and 0xde00 are surrogates: 0x10000 + (0x3d <<
  // 10) + 0x200 is U+1F600, or F0 9F 98 80. The NUL between the parts of "Multi" becomes a newline
  // and the last one is dropped. The empty name reads the "@" value.
  const std::pair<const char*, std::optional<std::string>> values[] = {
      {"Plain", "C:\\Games\\WoW"},
      {"plain", "C:\\Games\\WoW"},  // names compare without regard to case
      {"Quote", "say \"hi\"\tnow"},
      {"Expand", "%ProgramFiles%\\WoW"},
      {"Multi", "one\ntwo"},
      {"Latin", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9"},
      {"Pair", "\xF0\x9F\x98\x80"},
      {"Utf8", "d\xC3\xA9j\xC3\xA0"},
      {"", "default"},
      {"Number", std::nullopt},
      {"Binary", std::nullopt},
      {"Missing", std::nullopt},
  };
  for (const auto& [name, expected] : values) {
    EXPECT_EQ(registry.string_value("SOFTWARE\\Vendor\\One", name), expected) << name;
  }
  EXPECT_EQ(registry.string_value("SOFTWARE\\Vendor\\Three", "Plain"), std::nullopt);

  // Names come in the order and spelling of their first appearance, so "ONE\Child" adds no second
  // "One". "Two" has no section of its own and is known only through "Two\Deep".
  EXPECT_EQ(registry.subkey_names("SOFTWARE\\VENDOR"), (std::vector<std::string>{"One", "Two", "Br]cket"}));
  EXPECT_EQ(registry.subkey_names("Software\\Vendor\\Two"), std::vector<std::string>{"Deep"});
  // A key without sub-keys gives an empty list, an absent key no value at all.
  EXPECT_EQ(registry.subkey_names("Software\\Vendor\\Two\\Deep"), std::vector<std::string>{});
  EXPECT_EQ(registry.subkey_names("Software\\Other"), std::nullopt);
}

TEST_F(WinePrefix, MapsWindowsPathsThroughDosdevices) {
  const fs::path c = prefix_ / "drive_c";
  fs::create_directories(c / "Program Files" / "World of Warcraft" / "_retail_");
  const fs::path game = c / "Program Files" / "World of Warcraft";
  ScopedEnv env("WINEPREFIX", prefix_.native());
  const platform::Registry registry;

  // Parts that exist take their spelling from the disk, and the rest stays as written: "program
  // files\Missing" becomes "Program Files/Missing". ".." is resolved in the text, since no Windows
  // folder exists here. A path without a drive letter and a separator after it gives nothing.
  const std::pair<const char*, std::optional<fs::path>> cases[] = {
      {"C:\\Program Files\\World of Warcraft", game},
      {"c:\\PROGRAM FILES\\world of warcraft\\_RETAIL_\\", game / "_retail_"},
      {"C:/Program Files/World of Warcraft/", game},
      {"\\\\?\\C:\\Program Files\\World of Warcraft", game},
      {"C:\\Windows\\..\\Program Files\\.\\World of Warcraft", game},
      {"C:\\program files\\Missing\\Deeper", c / "Program Files" / "Missing" / "Deeper"},
      {"C:\\", c},
      {"D:\\Games", prefix_ / "drive_d" / "Games"},
      {"A:\\Program Files", c / "Program Files"},  // a link like any other, for paths
      {"E:\\Games", std::nullopt},                 // its folder is gone
      {"Q:\\Games", std::nullopt},
      {"C:Games", std::nullopt},
      {"Games\\WoW", std::nullopt},
      {"/opt/games", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(registry.text_path(text), expected) << text;
}

TEST_F(WinePrefix, NoPrefixNoRegistry) {
  // With WINEPREFIX unset by the fixture, removing HOME leaves no place to look for a prefix.
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_TRUE(find_install_paths().empty());
  EXPECT_TRUE(list_drive_roots().empty());
}

}  // namespace
}  // namespace qh
