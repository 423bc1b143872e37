// The program's folders on Windows: its data under the user's roaming APPDATA folder, the folder
// where programs are usually installed.
#include <gtest/gtest.h>

#include "engine.hpp"
#include "platform/app_data.hpp"
#include "platform/install_folder.hpp"
#include "platform/path_text.hpp"
#include "support/scoped_env.hpp"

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

}  // namespace
}  // namespace qh
