#include "platform/atomic_write.hpp"

#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "support/os.hpp"

namespace qh {
namespace {

using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

TEST(AtomicWrite, TemporarySiblingReplacesTheExtension) {
  const std::pair<std::filesystem::path, std::filesystem::path> cases[] = {
      {"/d/settings.json", "/d/settings.tmp"},
      {"/d/Data.lua", "/d/Data.tmp"},
      {"/d/a.b.c", "/d/a.b.tmp"},
      {"/d/noext", "/d/noext.tmp"},
      {"/d/.hidden", "/d/.hidden.tmp"},
      {"rel.json", "rel.tmp"},
  };
  for (const auto& [target, tmp] : cases) EXPECT_EQ(atomic_temp_path(target), tmp) << target;
}

TEST(AtomicWrite, CreatesAndReplacesTheTargetLeavingNoTemporaryFile) {
  ScratchDir dir;
  const auto target = dir / "settings.json";
  ASSERT_TRUE(write_file_atomically(target, "first"));
  EXPECT_EQ(read_text(target), "first");
  // A stale sibling from an earlier crash is simply overwritten.
  write_text(dir / "settings.tmp", "stale temporary content that is longer");
  ASSERT_TRUE(write_file_atomically(target, "second"));
  EXPECT_EQ(read_text(target), "second");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.tmp"));
  ASSERT_TRUE(write_file_atomically(target, ""));
  EXPECT_EQ(read_text(target), "");
}

TEST(AtomicWrite, FailedRenameKeepsTheOldTargetAndRemovesTheTemporaryFile) {
  ScratchDir dir;
  // A non-empty folder cannot be replaced by a file: the write succeeds, the rename fails.
  const auto target = dir / "Data.lua";
  std::filesystem::create_directories(target / "inside");
  write_text(target / "inside" / "old.txt", "old");
  auto r = write_file_atomically(target, "new");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error());
  EXPECT_EQ(read_text(target / "inside" / "old.txt"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "Data.tmp"));
}

TEST(AtomicWrite, MissingFolderIsAnErrorAndCreatesNothing) {
  ScratchDir dir;
  auto r = write_file_atomically(dir / "missing" / "settings.json", "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(AtomicWrite, PathsThatAreNotUtf8) {
  if (const auto why = test::no_byte_names()) GTEST_SKIP() << *why;
  ScratchDir dir;
  const auto target = dir / "caf\xe9-\xff.json";
  ASSERT_TRUE(write_file_atomically(target, "bytes"));
  EXPECT_EQ(read_text(target), "bytes");
}

}  // namespace
}  // namespace qh
