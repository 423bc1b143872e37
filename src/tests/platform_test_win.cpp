// The program's folders on Windows: its data under the user's roaming APPDATA folder, the folder
// where programs are usually installed; what a completed ReadDirectoryChangesW request reports.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>
#include <variant>
#include <vector>

#include "engine.hpp"
#include "platform/app_data.hpp"
#include "platform/dir_watch_win.hpp"
#include "platform/install_folder.hpp"
#include "platform/path_text.hpp"
#include "support/os.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

TEST(AppDataFolder, TheUsersRoamingFolder) {
  // Windows sets APPDATA to the roaming folder the system reports.
  const auto appdata = test::get_env("APPDATA");
  ASSERT_TRUE(appdata);
  const fs::path roaming = platform::path_from_utf8(*appdata);
  EXPECT_EQ(app_data_folder(), roaming / "com.quillhaven.app");
  EXPECT_EQ(default_data_fallback(), roaming / "com.quillhaven.app");

  // The program's files go to APPDATA\Quillhaven while the variable is set.
  EXPECT_EQ(data_dir("C:\\fallback"), roaming / "Quillhaven");
  test::ScopedEnv unset("APPDATA", std::nullopt);
  EXPECT_EQ(data_dir("C:\\fallback"), fs::path("C:\\fallback"));
  EXPECT_EQ(app_data_folder(), roaming / "com.quillhaven.app") << "the system's folder, whatever the variable";
}

TEST(UsualInstallFolder, IsTheProgramFilesFolder) {
  // Windows sets ProgramFiles to the folder the system reports.
  const auto program_files = test::get_env("ProgramFiles");
  ASSERT_TRUE(program_files);
  EXPECT_EQ(platform::usual_install_folder(), platform::path_from_utf8(*program_files));
}

// The FILE_NOTIFY_INFORMATION records of one completed request, laid out as the system does:
// each at a DWORD boundary, each but the last with the offset of the next.
std::vector<std::byte> records(const std::vector<std::pair<DWORD, std::wstring>>& changes) {
  std::vector<std::byte> out;
  std::size_t last = 0;
  for (const auto& [action, name] : changes) {
    const std::size_t at = (out.size() + 3) / 4 * 4;
    const std::size_t bytes = name.size() * sizeof(WCHAR);
    out.resize(at + offsetof(FILE_NOTIFY_INFORMATION, FileName) + bytes);
    FILE_NOTIFY_INFORMATION info{};
    info.Action = action;
    info.FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(out.data() + at, &info, offsetof(FILE_NOTIFY_INFORMATION, FileName));
    std::memcpy(out.data() + at + offsetof(FILE_NOTIFY_INFORMATION, FileName), name.data(), bytes);
    if (at > 0) {
      const auto next = static_cast<DWORD>(at - last);
      std::memcpy(out.data() + last + offsetof(FILE_NOTIFY_INFORMATION, NextEntryOffset), &next, sizeof next);
    }
    last = at;
  }
  return out;
}

std::vector<fs::path> paths_of(const std::vector<WatchResult>& results) {
  std::vector<fs::path> out;
  for (const WatchResult& r : results) {
    if (const auto* event = std::get_if<WatchEvent>(&r))
      out.insert(out.end(), event->paths.begin(), event->paths.end());
  }
  return out;
}

std::vector<fs::path> sorted(std::vector<fs::path> paths) {
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(ReadChangesResults, EachRecordIsAnEventBelowTheFolder) {
  test::TempDir tmp;
  const fs::path root = tmp / "Account";
  fs::create_directories(root);
  const auto results = platform::read_changes_results(
      root, records({{FILE_ACTION_MODIFIED, L"A\\SavedVariables\\Quillhaven.lua"}, {FILE_ACTION_REMOVED, L"old.txt"}}));
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(std::get<WatchEvent>(results[0]).paths,
            std::vector<fs::path>{root / "A" / "SavedVariables" / "Quillhaven.lua"});
  EXPECT_EQ(std::get<WatchEvent>(results[1]).paths, std::vector<fs::path>{root / "old.txt"});
}

// The system's buffer overflowed: which changes were lost is unknown.
TEST(ReadChangesResults, NoRecordsBringEveryPathBelowTheFolder) {
  test::TempDir tmp;
  const fs::path root = tmp / "Account";
  test::write_text(root / "A" / "SavedVariables" / "Quillhaven.lua", "x = 1");
  test::write_text(root / "B" / "notes.txt", "x = 2");
  const auto results = platform::read_changes_results(root, {});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(sorted(paths_of(results)),
            sorted({root / "A", root / "A" / "SavedVariables", root / "A" / "SavedVariables" / "Quillhaven.lua",
                    root / "B", root / "B" / "notes.txt"}));
}

TEST(ReadChangesResults, AFolderThatAppearsBringsWhatItHolds) {
  test::TempDir tmp;
  const fs::path root = tmp / "Account";
  test::write_text(root / "NEW" / "SavedVariables" / "Quillhaven.lua", "x = 1");
  test::write_text(root / "MOVED" / "SavedVariables" / "Quillhaven.lua", "x = 2");
  for (const auto& [action, name] : {std::pair{FILE_ACTION_ADDED, L"NEW"}, {FILE_ACTION_RENAMED_NEW_NAME, L"MOVED"}}) {
    const auto results = platform::read_changes_results(root, records({{action, name}}));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(sorted(paths_of(results)),
              sorted({root / name, root / name / "SavedVariables", root / name / "SavedVariables" / "Quillhaven.lua"}));
  }
  // A file that appears is only itself; a folder that is only changed brings nothing more.
  EXPECT_EQ(paths_of(platform::read_changes_results(root, records({{FILE_ACTION_MODIFIED, L"NEW"}}))),
            std::vector<fs::path>{root / "NEW"});
}

TEST(ReadChangesResults, AShortNameIsReportedLong) {
  test::TempDir tmp;
  const fs::path root = tmp / "Account";
  const fs::path file = root / "LongAccountName" / "SavedVariables" / "Quillhaven.lua";
  test::write_text(file, "x = 1");
  std::wstring short_path(MAX_PATH, L'\0');
  const DWORD got = ::GetShortPathNameW(file.c_str(), short_path.data(), MAX_PATH);
  ASSERT_GT(got, 0u);
  ASSERT_LT(got, static_cast<DWORD>(MAX_PATH));
  short_path.resize(got);
  // The part below the folder, as the system would report it.
  const fs::path shortened(short_path);
  std::vector<fs::path> parts(shortened.begin(), shortened.end());
  const fs::path name = parts[parts.size() - 3] / parts[parts.size() - 2] / parts[parts.size() - 1];
  ASSERT_NE(name.native().find(L'~'), std::wstring::npos) << name;

  EXPECT_EQ(paths_of(platform::read_changes_results(root, records({{FILE_ACTION_MODIFIED, name.native()}}))),
            std::vector<fs::path>{file});
  // A name that is gone already stays as reported.
  fs::remove(file);
  EXPECT_EQ(paths_of(platform::read_changes_results(root, records({{FILE_ACTION_REMOVED, name.native()}}))),
            std::vector<fs::path>{root / name});
}

}  // namespace
}  // namespace qh
