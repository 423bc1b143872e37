// Replacing a file that another program holds open for a moment, as virus scanners, indexers and
// backup tools do with a file just written.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/atomic_write.hpp"
#include "platform/atomic_write_win.hpp"
#include "scratch_dir.hpp"
#include "state.hpp"
#include "text.hpp"

namespace qh {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// The target open for reading as such a program opens it: sharing reading and writing, never deletion,
// so that nothing can be renamed over it while the handle lives.
HANDLE hold_open(const std::filesystem::path& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Both writers that replace a file by renaming over it: the atomic write (settings, the data addon) and
// the save of state.json through its own sibling.
struct Replacer {
  const char* name;
  const char* target;
  const char* temporary;
  std::expected<void, std::error_code> (*write)(const std::filesystem::path&);
};

const Replacer replacers[] = {
    {"atomic write", "Data.lua", "Data.tmp",
     [](const std::filesystem::path& p) { return write_file_atomically(p, "new"); }},
    {"state.json", "state.json", "state.json.tmp", [](const std::filesystem::path& p) { return save_state({}, p); }},
};

TEST(AtomicWriteHeldTarget, ReplacesOnceTheOtherProgramLetsGo) {
  for (const auto& r : replacers) {
    ScratchDir dir;
    const auto target = dir / r.target;
    write_text(target, "old");
    HANDLE held = hold_open(target);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::thread release([held] {
      std::this_thread::sleep_for(200ms);
      ::CloseHandle(held);
    });
    const auto written = r.write(target);
    release.join();
    ASSERT_TRUE(written) << r.name << ": " << os_error_text(written.error());
    EXPECT_NE(read_text(target), "old") << r.name;
    EXPECT_FALSE(std::filesystem::exists(dir / r.temporary)) << r.name;
  }
}

TEST(AtomicWriteHeldTarget, HeldThroughoutFailsWithTheSystemsError) {
  for (const auto& r : replacers) {
    ScratchDir dir;
    const auto target = dir / r.target;
    write_text(target, "old");
    HANDLE held = hold_open(target);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const auto written = r.write(target);
    ::CloseHandle(held);
    ASSERT_FALSE(written) << r.name;
    EXPECT_EQ(written.error(), std::error_code(ERROR_ACCESS_DENIED, std::system_category())) << r.name;
    EXPECT_TRUE(os_error_text(written.error()).ends_with(" (os error 5)")) << os_error_text(written.error());
    EXPECT_EQ(read_text(target), "old") << r.name;
  }
}

// Which errors are worth another try, and how often. Wine shows only ERROR_ACCESS_DENIED, for a held
// target; the errors Windows gives when the temporary file itself is held (sharing) or locked are
// checked here alone.
TEST(AtomicWriteRetries, TriesAgainOnlyWhileAnotherProgramMayHoldTheFile) {
  const struct {
    DWORD error;
    bool again;
  } cases[] = {
      {ERROR_SHARING_VIOLATION, true}, {ERROR_LOCK_VIOLATION, true},  {ERROR_ACCESS_DENIED, true},
      {ERROR_FILE_NOT_FOUND, false},   {ERROR_PATH_NOT_FOUND, false}, {ERROR_DISK_FULL, false},
      {ERROR_NOT_SAME_DEVICE, false},  {ERROR_WRITE_PROTECT, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(replace_may_work_later(c.error), c.again) << c.error;
    // Failing every time: all tries for an error worth another, one try otherwise.
    int tries = 0;
    int pauses = 0;
    EXPECT_EQ(replace_with_retries([&] { return ++tries, c.error; }, [&] { ++pauses; }), c.error);
    EXPECT_EQ(tries, c.again ? kReplaceTries : 1) << c.error;
    EXPECT_EQ(pauses, tries - 1) << c.error;
    // Let go after the third try: the fourth works.
    tries = 0;
    pauses = 0;
    const DWORD last = replace_with_retries([&] { return ++tries > 3 ? ERROR_SUCCESS : c.error; }, [&] { ++pauses; });
    EXPECT_EQ(last, c.again ? ERROR_SUCCESS : c.error) << c.error;
    EXPECT_EQ(tries, c.again ? 4 : 1) << c.error;
  }
}

}  // namespace
}  // namespace qh
