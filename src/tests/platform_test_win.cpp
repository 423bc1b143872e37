// The program's data folder on Windows: under the user's roaming APPDATA folder.
#include <gtest/gtest.h>

#include "engine.hpp"
#include "platform/app_data.hpp"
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

}  // namespace
}  // namespace qh
