// The restart marker left by an update and the minimised start.
#include "startup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/instance_lock.hpp"
#include "platform/path_text.hpp"
#include "support/child_process.hpp"
#include "temp_dir.hpp"
#include "updater.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;

// A fixed clock value passed into the calls, so the age limits can be tested to the second.
constexpr std::int64_t now = 1'700'000'000;

TEST(RestartMarker, HonouredFromTenMinutesAgoToOneMinuteAhead) {
  struct Case {
    std::string text;
    bool honoured;
  };
  // Both limits are inclusive: 600 seconds old passes and 601 does not. Surrounding white space
  // and one leading plus are allowed, but the rest must be a whole decimal number. Two rows lie
  // one past either end of the 64-bit range. The smallest 64-bit value does fit, yet computing its
  // age from `now` would overflow, so it must be refused without that subtraction.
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
  // With the clock at 0, zero and negative numbers are valid times, so a minus sign alone is no
  // reason to refuse.
  EXPECT_TRUE(restart_marker_honoured("0", 0));
  EXPECT_TRUE(restart_marker_honoured("-600", 0));
  EXPECT_FALSE(restart_marker_honoured("-601", 0));
}

// dir_ is initialised from scratch_, so scratch_ has to be declared first.
class MarkerFile : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // code under test reads it. Binary mode keeps the bytes unchanged.
  void write(const std::string& text) { std::ofstream(dir_ / "restart-minimized", std::ios::binary) << text; }
  test::TempDir scratch_{"qh-startup"};
  fs::path dir_ = scratch_.path();
};

TEST_F(MarkerFile, IsDeletedWhateverItHolds) {
  // Covers a fresh, a stale, an unreadable and an empty marker. The file must be gone after each,
  // or a refused marker could be looked at again on a later start.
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
  // Near misses in case, dash count, an attached value and missing dashes; the match must be on
  // the whole argument.
  const std::vector<std::string> close_to_it{"--Minimized", "-minimized", "--minimized=1", "minimized"};
  EXPECT_FALSE(start_minimized(false, none));
  EXPECT_TRUE(start_minimized(true, none));
  EXPECT_TRUE(start_minimized(false, minimized));
  EXPECT_FALSE(start_minimized(false, close_to_it));
}

// Takes the instance lock of the file the argument names, in a process of its own: 0 when it got
// the lock, 1 when another process holds it, 2 when it could not try.
int take_instance_lock(const std::string& argument, void (*ready)()) {
  ready();
  auto lock = InstanceLock::acquire(platform::path_from_utf8(argument));
  // The result has two levels: the outer one is empty on an error, the inner one when the lock is
  // held elsewhere. A lock obtained here is given up when the function returns.
  if (!lock) return 2;
  return lock->has_value() ? 0 : 1;
}

// At namespace scope, so the role is constructed before main runs.
const test::ChildRole lock_taker("instance-lock-taker", take_instance_lock);

TEST_F(MarkerFile, TheInstanceLockIsExclusive) {
  const fs::path file = dir_ / "lock";
  const auto in_another_process = [&] {
    auto child = lock_taker.start(platform::path_utf8_lossy(file));
    // -1 marks a child that did not start, which keeps it apart from the role's own codes 0, 1 and
    // 2.
    return child ? child->wait().code : -1;
  };
  auto first = InstanceLock::acquire(file);
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->has_value());
  // A second attempt within the same process must fail too. Locks owned by the process, such as
  // POSIX record locks, would let it through.
  auto second = InstanceLock::acquire(file);
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(in_another_process(), 1);
  (*first)->release();
  // The child gets the lock now that it is released and drops it on exit, so the third attempt
  // below also shows that nothing stale is left behind.
  EXPECT_EQ(in_another_process(), 0);
  auto third = InstanceLock::acquire(file);
  ASSERT_TRUE(third.has_value() && third->has_value());
}

}  // namespace
}  // namespace qh
