// Discovery on Windows: the game's install keys in a scratch registry, the drives the system has.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "discovery.hpp"
#include "game_folder.hpp"
#include "platform/drives.hpp"
#include "platform/registry.hpp"
#include "scratch_dir.hpp"
#include "support/scratch_registry_win.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

using test::add_account;
using test::add_version;
using test::names_of;
using test::registry_text;
using test::ScratchRegistry;
using test::write_file;
using TempDir = testing::ScratchDir;

// The two branches that find_install_paths searches; the first one's paths are expected first.
constexpr wchar_t kWow64[] = L"SOFTWARE\\WOW6432Node\\Blizzard Entertainment";
constexpr wchar_t kNative[] = L"SOFTWARE\\Blizzard Entertainment";

TEST(WindowsRegistry, DetectsTheGameFromItsInstallKeys) {
  TempDir tmp;
  // Has to exist before the keys are written and stay alive through the searches that read them.
  ScratchRegistry reg;
  const fs::path game = tmp.path() / "Program Files (x86)" / "World of Warcraft";
  add_version(game, "_retail_");
  add_version(game, "_classic_");
  add_account(game / "_retail_", "ACCOUNT");
  write_file(game / "_retail_" / "WTF" / "Config.wtf", "SET portal \"EU\"\n");
  const fs::path beta = tmp.path() / "Games" / "WoW Beta";
  add_version(beta, "_beta_");
  const std::wstring wow64 = kWow64;
  const std::wstring native = kNative;
  reg.set_text(HKEY_LOCAL_MACHINE, wow64 + L"\\Battle.net", L"InstallPath", (tmp.path() / "Battle.net").wstring());
  reg.set_text(HKEY_LOCAL_MACHINE, wow64 + L"\\World of Warcraft", L"GamePath",
               (game / "_retail_" / "Wow.exe").wstring());
  // The trailing backslash is deliberate: the path is expected back with it, and the game folder
  // must still be found.
  reg.set_text(HKEY_LOCAL_MACHINE, wow64 + L"\\World of Warcraft", L"InstallPath",
               (game / "_retail_").wstring() + L"\\");
  reg.set_text(HKEY_LOCAL_MACHINE, wow64 + L"\\world of warcraft ptr", L"InstallPath", L"C:\\Elsewhere");
  reg.set_text(HKEY_LOCAL_MACHINE, native + L"\\World of Warcraft Beta", L"InstallPath", beta.wstring(), REG_EXPAND_SZ);
  // The length is passed because the bytes hold NULs, at which a plain literal would end. A number
  // is not text, so this key gives no path.
  reg.set(HKEY_LOCAL_MACHINE, native + L"\\World of Warcraft Old", L"InstallPath", REG_DWORD,
          std::string("\x01\0\0\0", 4));

  const std::vector<fs::path> paths = find_install_paths();
  // A std::filesystem path with a trailing separator differs from one without, so the expected
  // value has to carry it too. The sibling key, GamePath and the key name in lower case add
  // nothing.
  EXPECT_EQ(paths, (std::vector<fs::path>{(game / "_retail_").wstring() + L"\\", beta}));
  // No drives are passed, so a game installed on the machine cannot affect the result.
  const auto found = detect_game_root(std::nullopt, paths, {});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->first, game);
  EXPECT_EQ(names_of(found->second), (std::vector<std::string>{"_classic_", "_retail_"}));
  const Install& retail = found->second[1];
  EXPECT_EQ(retail.interface_line, "## Interface: 110002");
  ASSERT_EQ(list_accounts(retail.path).size(), 1u);
  EXPECT_EQ(list_accounts(retail.path)[0].name, "ACCOUNT");
  EXPECT_EQ(read_portal(retail.path), "eu");
}

// Two different states must both give an empty list: no parent key at all, and a parent key
// without sub-keys.
TEST(WindowsRegistry, NoInstallKeysNoPaths) {
  ScratchRegistry reg;
  EXPECT_TRUE(find_install_paths().empty());
  reg.create_key(HKEY_LOCAL_MACHINE, kWow64);
  EXPECT_TRUE(find_install_paths().empty());
}

TEST(WindowsRegistry, ReadsTextValuesAndSubkeys) {
  ScratchRegistry reg;
  const std::wstring one = L"SOFTWARE\\Vendor\\One";
  reg.set_text(HKEY_LOCAL_MACHINE, one, L"Plain", L"C:\\Games\\WoW");
  reg.set_text(HKEY_LOCAL_MACHINE, one, L"Expand", L"%ProgramFiles%\\WoW", REG_EXPAND_SZ);
  // The 8 counts both NULs: three letters, NUL, three letters, NUL. The value reads back as
  // "one\ntwo".
  reg.set(HKEY_LOCAL_MACHINE, one, L"Multi", REG_MULTI_SZ, registry_text(std::wstring(L"one\0two\0", 8)));
  reg.set_text(HKEY_LOCAL_MACHINE, one, L"Latin", L"caf\u00e9 \u00e9t\u00e9");
  reg.set_text(HKEY_LOCAL_MACHINE, one, L"Pair", L"\xd83d\xde00");
  // Half of a surrogate pair has no character of its own; it reads back as U+FFFD, the bytes EF BF
  // BD.
  reg.set_text(HKEY_LOCAL_MACHINE, one, L"Lone", L"a\xd800z");
  // Four bytes, the last being the literal's own NUL: 'n', 0, 'o', 0 is "no" in little-endian
  // UTF-16. The reader must take its length from the value's size.
  reg.set(HKEY_LOCAL_MACHINE, one, L"Unended", REG_SZ, std::string("n\0o", 4));  // no terminating NUL
  reg.set(HKEY_LOCAL_MACHINE, one, L"Number", REG_DWORD, std::string("\x01\0\0\0", 4));
  reg.set(HKEY_LOCAL_MACHINE, one, L"Binary", REG_BINARY, "\x01\x02");
  reg.set_text(HKEY_LOCAL_MACHINE, one, L"", L"default");
  // "Two" gets no values, but is expected among the sub-keys as the parent of "Deep".
  reg.create_key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\Two\\Deep");
  reg.create_key(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vendor\\Br]cket");
  const platform::Registry registry;

  const std::pair<const char*, std::optional<std::string>> values[] = {
      {"Plain", "C:\\Games\\WoW"},
      {"plain", "C:\\Games\\WoW"},  // names compare without regard to case
      {"Expand", "%ProgramFiles%\\WoW"},
      {"Multi", "one\ntwo"},
      {"Latin", "caf\xC3\xA9 \xC3\xA9t\xC3\xA9"},
      {"Pair", "\xF0\x9F\x98\x80"},
      {"Lone", "a\xEF\xBF\xBDz"},
      {"Unended", "no"},
      {"", "default"},
      {"Number", std::nullopt},
      {"Binary", std::nullopt},
      {"Missing", std::nullopt},
  };
  for (const auto& [name, expected] : values) {
    EXPECT_EQ(registry.string_value("SOFTWARE\\Vendor\\One", name), expected) << name;
  }
  EXPECT_EQ(registry.string_value("SOFTWARE\\Vendor\\Three", "Plain"), std::nullopt);

  // The registry lists sub-keys in its own order, by name without regard to case.
  EXPECT_EQ(registry.subkey_names("SOFTWARE\\VENDOR"), (std::vector<std::string>{"Br]cket", "One", "Two"}));
  EXPECT_EQ(registry.subkey_names("Software\\Vendor\\Two"), std::vector<std::string>{"Deep"});
  EXPECT_EQ(registry.subkey_names("Software\\Vendor\\Two\\Deep"), std::vector<std::string>{});
  EXPECT_EQ(registry.subkey_names("Software\\Other"), std::nullopt);
  // A Windows path is already native here, so it comes back unchanged; the folder need not exist.
  EXPECT_EQ(registry.text_path("D:\\Games\\WoW"), fs::path(L"D:\\Games\\WoW"));
}

TEST(WindowsDrives, TheDrivesTheSystemHasInLetterOrder) {
  // One bit for each drive letter, A in bit 0. Zero means the call failed, and the checks below
  // would then have nothing to compare with.
  const DWORD mask = GetLogicalDrives();
  ASSERT_NE(mask, 0u);
  const std::vector<fs::path> roots = list_drive_roots();
  ASSERT_FALSE(roots.empty());
  for (const fs::path& root : roots) {
    const std::wstring text = root.wstring();
    // Each root is a letter, a colon and a backslash. The size is asserted first because the lines
    // below take the text apart.
    ASSERT_EQ(text.size(), 3u) << root;
    EXPECT_EQ(text.substr(1), L":\\");
    // For "D:\" the shift is 3, so the bit is 8.
    EXPECT_NE(mask & (DWORD{1} << (text[0] - L'A')), 0u) << root;
  }
  EXPECT_TRUE(std::is_sorted(roots.begin(), roots.end()));
  // The system's own drive is always there.
  wchar_t windows[MAX_PATH];
  // Returns the length without the NUL, or 0 on failure. More than 2 means that the first three
  // characters, such as "C:\", can be taken as the root.
  ASSERT_GT(GetSystemWindowsDirectoryW(windows, MAX_PATH), 2u);
  EXPECT_NE(std::find(roots.begin(), roots.end(), fs::path(std::wstring(windows, 3))), roots.end());
  // A letter the system has no drive for answers nothing.
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    // Only letters without a drive are asked for, so the check holds on any machine.
    if ((mask & (DWORD{1} << (letter - 'A'))) == 0) {
      EXPECT_EQ(platform::drive_root(letter), std::nullopt) << letter;
    }
  }
  // The letter must be in upper case; a lower-case one gives no value whatever drives exist.
  EXPECT_EQ(platform::drive_root('a'), std::nullopt);
}

}  // namespace
}  // namespace qh
