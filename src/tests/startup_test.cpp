// The restart marker left by an update and the minimised start.
#include "startup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/app_dirs.hpp"
#include "platform/instance_lock.hpp"
#include "updater.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t now = 1'700'000'000;

TEST(RestartMarker, HonouredFromTenMinutesAgoToOneMinuteAhead) {
  struct Case {
    std::string text;
    bool honoured;
  };
  const Case cases[] = {
      {std::to_string(now), true},
      {std::to_string(now - 30), true},
      {std::to_string(now - 600), true},
      {std::to_string(now - 601), false},
      {std::to_string(now + 60), true},
      {std::to_string(now + 61), false},
      {"+" + std::to_string(now), true},
      {" \t" + std::to_string(now - 5) + "\r\n", true},
      {"\u00a0" + std::to_string(now) + "\u2003", true},  // white space beyond ASCII
      {"", false},
      {"  ", false},
      {"+", false},
      {"-", false},
      {"+-" + std::to_string(now), false},
      {"--5", false},
      {std::to_string(now) + "x", false},
      {"1e9", false},
      {"0x6553F100", false},
      {std::to_string(now) + ".0", false},
      {std::to_string(now) + " 1", false},
      {"abc", false},
      {"9223372036854775808", false},
      {"-9223372036854775809", false},
      {"-9223372036854775808", false},
      {std::string("\xff") + std::to_string(now), false},
  };
  for (const auto& c : cases) EXPECT_EQ(restart_marker_honoured(c.text, now), c.honoured) << '"' << c.text << '"';
  EXPECT_TRUE(restart_marker_honoured("0", 0));
  EXPECT_TRUE(restart_marker_honoured("-600", 0));
  EXPECT_FALSE(restart_marker_honoured("-601", 0));
}

class MarkerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "qh-startup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  void write(const std::string& text) { std::ofstream(dir_ / "restart-minimized", std::ios::binary) << text; }
  fs::path dir_;
};

TEST_F(MarkerFile, IsDeletedWhateverItHolds) {
  for (const auto& [text, honoured] : std::vector<std::pair<std::string, bool>>{
           {std::to_string(now - 30), true}, {std::to_string(now - 601), false}, {"garbage", false}, {"", false}}) {
    write(text);
    EXPECT_EQ(take_restart_marker(dir_, now), honoured) << text;
    EXPECT_FALSE(fs::exists(dir_ / "restart-minimized")) << text;
  }
  EXPECT_FALSE(take_restart_marker(dir_, now));  // none there

  // A folder of that name cannot be read as text and does not count.
  fs::create_directory(dir_ / "restart-minimized");
  EXPECT_FALSE(take_restart_marker(dir_, now));
  EXPECT_FALSE(fs::exists(dir_ / "restart-minimized"));
}

TEST(MinimizedStart, MarkerOrTheExactArgument) {
  const std::vector<std::string> none;
  const std::vector<std::string> minimized{"--other", "--minimized"};
  const std::vector<std::string> near{"--Minimized", "-minimized", "--minimized=1", "minimized"};
  EXPECT_FALSE(start_minimized(false, none));
  EXPECT_TRUE(start_minimized(true, none));
  EXPECT_TRUE(start_minimized(false, minimized));
  EXPECT_FALSE(start_minimized(false, near));
}

TEST_F(MarkerFile, InstanceFolderIsPrivateAndTheLockIsExclusive) {
  // Without a runtime folder of its own the user gets one inside the data folder.
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_text = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/tmp", 1);  // shared with everyone: never used
  const auto dir = instance_dir(dir_);
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_EQ(*dir, dir_ / "instance");
  struct stat st {};
  ASSERT_EQ(::stat(dir->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const fs::path runtime = dir_ / "runtime";
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  EXPECT_EQ(instance_dir(dir_).value_or(""), runtime);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(instance_dir(dir_).value_or(""), dir_ / "instance");
  if (saved) ::setenv("XDG_RUNTIME_DIR", saved_text.c_str(), 1);

  const fs::path file = *dir / "lock";
  auto first = InstanceLock::acquire(file);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->has_value());
  auto second = InstanceLock::acquire(file);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->has_value());
  (*first)->release();
  auto third = InstanceLock::acquire(file);
  ASSERT_TRUE(third.has_value() && third->has_value());
}

}  // namespace
}  // namespace qh
