// Discovery through the Linux stand-ins: a Wine prefix's system.reg and dosdevices links.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "discovery.hpp"
#include "game_folder.hpp"
#include "platform/registry.hpp"
#include "scratch_dir.hpp"
#include "support/scoped_env.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

using test::add_account;
using test::add_version;
using test::names_of;
using test::ScopedEnv;
using test::write_file;
using TempDir = testing::ScratchDir;

// A Wine prefix the way Wine lays it out: system.reg and dosdevices links to drive folders.
class WinePrefix : public ::testing::Test {
 protected:
  // Builds two real drive folders and four links to them. The links c: and d: are plain drives, a:
  // repeats the folder of c:, and the target of e: is left missing, so that tests can tell how
  // listing and mapping treat each kind.
  void SetUp() override {
    prefix_ = tmp_.path() / "prefix";
    fs::create_directories(prefix_ / "dosdevices");
    fs::create_directories(prefix_ / "drive_c");
    fs::create_directories(prefix_ / "drive_d");
    // Relative to dosdevices, not to the working folder; this lets the prefix be renamed as a
    // whole without breaking its links.
    fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "c:");
    fs::create_directory_symlink("../drive_d", prefix_ / "dosdevices" / "d:");
    fs::create_directory_symlink("../drive_c", prefix_ / "dosdevices" / "a:");
    fs::create_directory_symlink("../drive_gone", prefix_ / "dosdevices" / "e:");
  }

  // Takes the sections only and adds the header that a system.reg starts with. A key separator is
  // written as four backslashes in a plain literal: C++ halves them, and the registry format's own
  // escaping halves them again.
  void write_registry(std::string_view body) {
    write_file(prefix_ / "system.reg",
               std::string("WINE REGISTRY Version 2\n;; All keys relative to \\\\Machine\n\n#arch=win64\n\n") +
                   std::string(body));
  }

  // The initialiser of home_ reads this member, so it has to be declared earlier. It is also
  // destroyed after the members below it.
  TempDir tmp_;
  // Empty until SetUp runs, so member initialisers must not use it.
  fs::path prefix_;
  // Points HOME away from the real home folder, where a .wine could otherwise change the results.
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
  // The expected result rests on four rules: the key name must begin like the game's, with its
  // case; the value must be InstallPath, not GamePath; its type must be text, plain or str(2); and
  // both the Wow6432Node and the plain branch are searched.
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

  // The Wow6432Node path comes first. Its lower-case text is matched against the disk and loses
  // its trailing backslash, while "D:\Games\WoW Beta" goes through the d: link to drive_d.
  EXPECT_EQ(find_install_paths(), (std::vector<fs::path>{game / "_retail_", beta}));
  // Four links give two roots: a: and e: are not listed.
  EXPECT_EQ(list_drive_roots(), (std::vector<fs::path>{c, prefix_ / "drive_d"}));

  const auto found = detect_game_root(std::nullopt, find_install_paths(), list_drive_roots());
  ASSERT_TRUE(found);
  // The first install path wins, so the beta folder on d: is not the root although it holds a
  // version too.
  EXPECT_EQ(found->first, game);
  EXPECT_EQ(names_of(found->second), (std::vector<std::string>{"_classic_", "_retail_"}));
  // Index 1 because "_classic_" sorts before "_retail_". The reference points into found and lives
  // as long as it does.
  const Install& retail = found->second[1];
  EXPECT_EQ(retail.interface_line, "## Interface: 110002");
  ASSERT_EQ(list_accounts(retail.path).size(), 1u);
  EXPECT_EQ(list_accounts(retail.path)[0].name, "ACCOUNT");
  EXPECT_EQ(read_portal(retail.path), "eu");
}

TEST_F(WinePrefix, FindsTheGameInADefaultFolderWithoutRegistry) {
  const fs::path game = prefix_ / "drive_d" / "World of Warcraft";
  add_version(game, "_classic_era_");
  ScopedEnv env("HOME", tmp_.path().native());
  // From here on the path in game no longer exists, which is why the result is compared with
  // moved.
  fs::rename(prefix_, tmp_.path() / ".wine");  // the prefix of a home folder without WINEPREFIX
  const fs::path moved = tmp_.path() / ".wine" / "drive_d" / "World of Warcraft";

  // The prefix has no system.reg, and that gives an empty list, not an error.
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
    // Each round creates a single game folder and deletes it again, so the match can come only
    // from the spelling under test.
    add_version(game, "_retail_");
    const auto found = detect_game_root(std::nullopt, find_install_paths(), list_drive_roots());
    ASSERT_TRUE(found) << game;
    // The result carries the folder's spelling on disk, not that of a fixed default name.
    EXPECT_EQ(found->first, game);
    fs::remove_all(game);
  }
}

// Counts the opens of a file through inotify; an open and its close are two events, so
// that the kernel cannot fold two opens into one.
class OpenCounter {
 public:
  // The descriptor is opened first and watched second; a failed open skips the watch and leaves
  // watch_ at -1. Reads must not block, because opens() reads until nothing is left.
  explicit OpenCounter(const fs::path& file) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) watch_ = ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE);
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // Tests have to check this first: without a watch the count would stay at 0 whatever the code
  // does.
  bool watching() const { return watch_ >= 0; }

  int opens() {
    // The bytes are read through an inotify_event pointer, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char buf[4096];
    ssize_t got = 0;
    while ((got = ::read(fd_, buf, sizeof buf)) > 0) {
      for (char* at = buf; at < buf + got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(at);
        // Close events arrive here as well and are passed over; opens_ keeps its value between
        // calls.
        if (event->mask & IN_OPEN) ++opens_;
        // The name after the header has len bytes, so the distance to the next event is known only
        // from the event itself.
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
  // The second, empty part gives the branch without Wow6432Node. With three game keys in each
  // branch, 2 times 3 makes the six paths expected below, though the folders do not exist.
  for (const char* key : {"Wow6432Node\\\\", ""}) {
    body += std::string("[Software\\\\") + key + "Blizzard Entertainment\\\\Battle.net] 1\n";
    for (const char* name : {"World of Warcraft", "World of Warcraft Beta", "World of Warcraft PTR"}) {
      body += std::string("[Software\\\\") + key + "Blizzard Entertainment\\\\" + name + "] 1\n" +
              "\"InstallPath\"=\"C:\\\\Games\\\\" + name + "\"\n";
    }
  }
  write_registry(body);
  ScopedEnv env("WINEPREFIX", prefix_.native());
  // Watching starts once system.reg is written, as the watch needs an existing file and should not
  // see the test's own write.
  OpenCounter counter(prefix_ / "system.reg");
  ASSERT_TRUE(counter.watching());

  EXPECT_EQ(find_install_paths().size(), 6u);
  // One open serves both branches and all their keys.
  EXPECT_EQ(counter.opens(), 1);
  EXPECT_EQ(find_install_paths().size(), 6u);
  // The total rises by one, so a second search does not reuse what the first one read.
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
  // Made after WINEPREFIX is set, as the object has to find this test's prefix.
  const platform::Registry registry;

  // Text types give a string, while dword and hex values give none, just like a missing name. Hex
  // escapes work with two or four digits: \xe9 and \x00e9 both give C3 A9. Bytes that are UTF-8
  // already, as in "Utf8", pass unchanged.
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

  // "Two" is listed though only its child has a section, the second spelling of "One" is merged
  // into the first, and "\]" in a section name stands for a plain bracket.
  EXPECT_EQ(registry.subkey_names("SOFTWARE\\VENDOR"), (std::vector<std::string>{"One", "Two", "Br]cket"}));
  EXPECT_EQ(registry.subkey_names("Software\\Vendor\\Two"), std::vector<std::string>{"Deep"});
  // Tells a key that exists without sub-keys from one that does not exist, which the next line
  // expects to give no value.
  EXPECT_EQ(registry.subkey_names("Software\\Vendor\\Two\\Deep"), std::vector<std::string>{});
  EXPECT_EQ(registry.subkey_names("Software\\Other"), std::nullopt);
}

TEST_F(WinePrefix, MapsWindowsPathsThroughDosdevices) {
  const fs::path c = prefix_ / "drive_c";
  fs::create_directories(c / "Program Files" / "World of Warcraft" / "_retail_");
  const fs::path game = c / "Program Files" / "World of Warcraft";
  ScopedEnv env("WINEPREFIX", prefix_.native());
  const platform::Registry registry;

  // A mapped path need not exist: "D:\Games" gives a path below drive_d, where no such folder was
  // made. The drive itself must resolve, so e: and q: give nothing. "C:Games" is relative to a
  // current folder on Windows, and gives nothing either.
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
  // Both variables are now absent, and the searches answer with empty lists.
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_TRUE(find_install_paths().empty());
  EXPECT_TRUE(list_drive_roots().empty());
}

}  // namespace
}  // namespace qh
