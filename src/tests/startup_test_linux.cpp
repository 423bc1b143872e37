// The instance folder on Linux: the user's runtime folder when it is private, else one inside the
// data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "platform/app_dirs.hpp"
#include "support/scoped_env.hpp"
#include "temp_dir.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

TEST(InstanceDir, PrivateRuntimeFolderElseOneInsideTheDataFolder) {
  test::TempDir tmp;
  const fs::path data = tmp.path();
  {
    test::ScopedEnv shared("XDG_RUNTIME_DIR", "/tmp");  // shared with everyone: never used
    const auto dir = instance_dir(data);
    ASSERT_TRUE(dir.has_value()) << dir.error();
    EXPECT_EQ(*dir, data / "instance");
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
  }
  const fs::path runtime = data / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  {
    test::ScopedEnv private_one("XDG_RUNTIME_DIR", runtime.string());
    EXPECT_EQ(instance_dir(data).value_or(""), runtime);
  }
  test::ScopedEnv none("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(instance_dir(data).value_or(""), data / "instance");
}

}  // namespace
}  // namespace qh
