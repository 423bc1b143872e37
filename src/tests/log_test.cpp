/*
 * Checks the daily log through the files it leaves in a scratch folder: their names, their lines
 * and which of them survive an opening. Most tests pass DailyLog::open a clock of their own, so
 * dates and times are exact; the last one uses the default clock. Opening is also what prunes, so
 * the pruning test fills the folder first and never writes a line.
 */
#include "log.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>

#include "temp_dir.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using test::read_text;

class DailyLogTest : public ::testing::Test {
 protected:
  static void touch(const fs::path& path) { std::ofstream(path, std::ios::binary) << "x"; }

  // Bare names in a set, because directory_iterator gives entries in no specified order.
  std::set<std::string> names(const fs::path& folder) const {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
  }

  test::TempDir scratch_{"qh-log"};
  // Must stay below scratch_: members are initialised in declaration order and this one reads
  // scratch_.
  fs::path root_ = scratch_.path();
};

TEST(DailyLogNames, UtcDates) {
  // Covers both sides of a midnight (1741651199 and 1741651200), the last second of day zero
  // (86399), a leap day and the last second of year 9999.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01.log"},          {86399, "1970-01-01.log"},      {951782400, "2000-02-29.log"},
      {1741651199, "2025-03-10.log"}, {1741651200, "2025-03-11.log"}, {253402300799, "9999-12-31.log"},
  };
  for (const auto& [t, name] : cases) EXPECT_EQ(log_file_name(t), name) << t;
}

TEST_F(DailyLogTest, LinesGoToTheFileOfTheirUtcDay) {
  std::int64_t now = 1741391999;  // 2025-03-07 23:59:59
  // The clock captures `now` by reference, so the additions below move the log's time without
  // reopening it.
  const DailyLog log = DailyLog::open(root_ / "data" / "logs", [&] { return now; });
  log.write("antes de medianoche");
  // The line break is written as it is: the second half gets no time of its own.
  log.write("dos\nlíneas");
  now += 1;
  log.write("después");
  now += 3600 + 61;
  log.write("sync: listo");

  EXPECT_EQ(read_text(root_ / "data/logs/2025-03-07.log"), "23:59:59 antes de medianoche\n23:59:59 dos\nlíneas\n");
  EXPECT_EQ(read_text(root_ / "data/logs/2025-03-08.log"), "00:00:00 después\n01:01:01 sync: listo\n");
}

TEST_F(DailyLogTest, ClockBefore1970CountsAsZero) {
  // Unclamped, -90000 would be 23:00:00 on 1969-12-30, that is 25 hours before the epoch.
  const DailyLog log = DailyLog::open(root_, [] { return std::int64_t{-90000}; });
  log.write("reloj atrasado");
  EXPECT_EQ(read_text(root_ / "1970-01-01.log"), "00:00:00 reloj atrasado\n");
}

TEST_F(DailyLogTest, OpeningPrunesFilesOlderThanSevenDays) {
  // With today at 2025-03-10 the oldest day kept is 2025-03-03. The expected result matches a
  // plain text comparison of names ending in ".log" with "2025-03-03.log": "0.log" and ".log" sort
  // before it and go, while "zz.log" and "2025-03-1.log" sort after it and stay.
  for (const char* name : {"2025-03-01.log", "2025-03-02.log", "2025-03-03.log", "2025-03-09.log", "2025-03-10.log",
                           "1999-12-31.log", "0.log", ".log", "2025-02-28.LOG", "2025-03-02.log.bak", "notes.txt",
                           "my.log.txt", "zz.log", "2025-03-1.log"}) {
    touch(root_ / name);
  }
  // Only files are pruned: folders named like old logs stay, empty or not.
  fs::create_directory(root_ / "2025-02-01.log");
  touch(root_ / "2025-02-01.log" / "inside");
  // The empty folder matters on its own, since std::filesystem::remove deletes an empty directory
  // as readily as a file.
  fs::create_directory(root_ / "2020-01-01.log");

  DailyLog::open(root_, [] { return std::int64_t{1741608000}; });  // 2025-03-10 12:00:00

  EXPECT_EQ(names(root_), (std::set<std::string>{"2020-01-01.log", "2025-02-01.log", "2025-03-03.log", "2025-03-09.log",
                                                 "2025-03-10.log", "2025-02-28.LOG", "2025-03-02.log.bak", "notes.txt",
                                                 "my.log.txt", "zz.log", "2025-03-1.log"}));
}

TEST_F(DailyLogTest, AnUnwritableFolderNeverReachesTheCaller) {
  touch(root_ / "file");
  // Two ways to fail: the folder's parent is a regular file, or the folder's own path is one.
  for (const fs::path& folder : {root_ / "file" / "logs", root_ / "file"}) {
    const DailyLog log = DailyLog::open(folder, [] { return std::int64_t{1741608000}; });
    log.write("se pierde");
    EXPECT_EQ(log.folder(), folder);
  }
  EXPECT_EQ(read_text(root_ / "file"), "x");
  EXPECT_EQ(names(root_), std::set<std::string>{"file"});
}

TEST_F(DailyLogTest, SystemClockIsTheDefault) {
  const DailyLog log = DailyLog::open(root_);
  const auto before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  log.write("hola");
  const auto after =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::set<std::string> files = names(root_);
  ASSERT_EQ(files.size(), 1u);
  // Midnight may pass between the two clock readings, so the name may match either of them.
  EXPECT_TRUE(*files.begin() == log_file_name(before) || *files.begin() == log_file_name(after));
}

}  // namespace
}  // namespace qh
