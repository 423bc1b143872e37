/*
 * Checks how account files and a .toc file become a usage summary, and how that summary becomes
 * one line of key=value text. The steps are tested separately first: cleaning a version, reading
 * it from a .toc and counting accounts. collect_usage then runs them together on an installation
 * built in a scratch folder. The current time is passed in as an argument, so results do not
 * depend on the clock.
 */
#include "usage.hpp"

#include <gtest/gtest.h>

#include "scratch_dir.hpp"

namespace qh {
namespace {

using testing::ScratchDir;
using testing::write_text;

const std::filesystem::path kData = std::filesystem::path(QH_TEST_DATA) / "usage";
constexpr std::int64_t kNow = 1700604800;  // 1700000000 is exactly seven days before

// The file name also fills the first member, so a case can list its accounts by file alone.
GameAccount account(const char* file) { return GameAccount{file, kData / file}; }

TEST(UsageCount, AccountsSessionsAndFlags) {
  struct Case {
    const char* name;
    const char* toc;
    std::vector<GameAccount> accounts;
    bool linked;
    std::string value;
  };
  // Counts add up across accounts: first.lua has 2 recent sessions of 4 and second.lua has 1 of 1,
  // so together they give f7=3 and ft=5. s7, ca and gb are 0 for the first file and 1 for the
  // second, and come out as 1 in either order, so one account is enough to set them.
  const Case cases[] = {
      {"seven-day boundaries, odd sessions, newest version", "none.toc", {account("first.lua")}, false,
       "v=1;wa=1;av=1.3.2;f7=2;ft=4;ln=0;s7=0;ca=0;gb=0"},
      // Unreadable, unparsable and table-less files still count as accounts; the tie on the newest start
      // time goes to the account listed first.
      {"accounts add up", "none.toc",
       {account("first.lua"), account("broken.lua"), account("second.lua"), account("not_a_table.lua"),
        account("missing.lua")},
       true, "v=1;wa=5;av=1.3.2;f7=3;ft=5;ln=1;s7=1;ca=1;gb=1"},
      {"order decides the tie", "none.toc", {account("second.lua"), account("first.lua")}, false,
       "v=1;wa=2;av=1.3.9;f7=3;ft=5;ln=0;s7=1;ca=1;gb=1"},
      {"the .toc wins over sessions", "caps.toc", {account("first.lua")}, false,
       "v=1;wa=1;av=1.4.0;f7=2;ft=4;ln=0;s7=0;ca=0;gb=0"},
      {"byte-order mark and CRLF", "bom_crlf.toc", {}, false, "v=1;wa=0;av=v1.4.0-beta+3;f7=0;ft=0;ln=0;s7=0;ca=0;gb=0"},
      {"a bad first version line hides later ones", "placeholder.toc", {account("first.lua")}, false,
       "v=1;wa=1;av=1.3.2;f7=2;ft=4;ln=0;s7=0;ca=0;gb=0"},
      {"no version anywhere", "missing.toc", {account("second.lua")}, false,
       "v=1;wa=1;av=1.3.9;f7=1;ft=1;ln=0;s7=1;ca=1;gb=1"},
      {"nothing readable", "missing.toc", {account("broken.lua")}, true, "v=1;wa=1;f7=0;ft=0;ln=1;s7=0;ca=0;gb=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing the printed text covers counting and formatting at once, including that av is left
    // out, not printed empty, when no version is found.
    EXPECT_EQ(usage_value(count_usage(kData / c.toc, c.accounts, c.linked, kNow)), c.value);
  }
}

TEST(UsageCount, TocVersionLines) {
  EXPECT_EQ(addon_toc_version(kData / "caps.toc"), "1.4.0");
  EXPECT_EQ(addon_toc_version(kData / "bom_crlf.toc"), "v1.4.0-beta+3");
  // An unusable version gives the same empty result as a missing file, and count_usage then falls
  // back to the sessions.
  EXPECT_EQ(addon_toc_version(kData / "placeholder.toc"), std::nullopt);
  EXPECT_EQ(addon_toc_version(kData / "none.toc"), std::nullopt);
  EXPECT_EQ(addon_toc_version(kData / "missing.toc"), std::nullopt);

  ScratchDir dir;
  // The same text without the mark and with LF endings reads the same.
  write_text(dir / "plain.toc", "## Interface: 110000\n## Version: v1.4.0-beta+3\n");
  EXPECT_EQ(addon_toc_version(dir / "plain.toc"), addon_toc_version(kData / "bom_crlf.toc"));
  // A last line without a line feed, several marks, blanks around.
  write_text(dir / "last.toc", "## Title: x\n\xef\xbb\xbf\xef\xbb\xbf  ## version:2.0.1");
  // The key also matches in lower case and with no blank after the colon.
  EXPECT_EQ(addon_toc_version(dir / "last.toc"), "2.0.1");
  // Invalid UTF-8 elsewhere does not matter.
  write_text(dir / "latin1.toc", "## Title: Caf\xe9\n## Version: 3.0\n");
  EXPECT_EQ(addon_toc_version(dir / "latin1.toc"), "3.0");
}

TEST(UsageCount, CleanVersion) {
  const std::string forty(40, '1');
  struct Case {
    std::string in;
    std::optional<std::string> out;
  };
  // Forty characters is the longest version accepted; one more refuses it instead of cutting it.
  // Blanks are trimmed at the ends, but one inside refuses the text. The Unicode case splits its
  // literal because the hex escape would otherwise swallow the digit 1 after it.
  const Case cases[] = {
      {"1.4.0", "1.4.0"},
      {" \t1.4.0  ", "1.4.0"},
      {"\xc2\xa0" "1.4.0\xe3\x80\x80", "1.4.0"},  // Unicode white space
      {"v1.4.0-beta+3", "v1.4.0-beta+3"},
      {"v", "v"},
      {forty, forty},
      {forty + "1", std::nullopt},
      {"V1.4.0", std::nullopt},
      {"1.4 beta", std::nullopt},
      {"1.4_0", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"@project-version@", std::nullopt},
      {"1.4.\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_addon_version(c.in), c.out);
  }
}

TEST(UsageCollect, InstallationAndCaps) {
  EXPECT_EQ(usage_value(collect_usage(std::nullopt, false, kNow)), "v=1;wa=0;f7=0;ft=0;ln=0;s7=0;ca=0;gb=0");
  EXPECT_EQ(usage_value(collect_usage(std::nullopt, true, kNow)), "v=1;wa=0;f7=0;ft=0;ln=1;s7=0;ca=0;gb=0");

  // Twelve accounts, 100 sessions each, 150 of them recent.
  ScratchDir install;
  for (int a = 0; a < 12; ++a) {
    std::string lua = "QuillhavenDB = { farm = { sessions = {\n";
    for (int s = 0; s < 100; ++s) {
      // Account 0 and half of account 1 are recent, 100 + 50 = 150. Session 0 of account 2 starts
      // exactly 604800 seconds before now and must not count, so the window excludes its far edge.
      const bool recent = a * 100 + s < 150;
      lua += "{ started = " + std::to_string(recent ? kNow - 10 : kNow - 604800 - s) + " },\n";
    }
    lua += "} } }\n";
    const auto folder = install / "WTF" / "Account" / ("ACC" + std::to_string(a)) / "SavedVariables";
    std::filesystem::create_directories(folder);
    write_text(folder / "Quillhaven.lua", lua);
  }
  const auto toc = addon_toc_path(install.path());
  std::filesystem::create_directories(toc.parent_path());
  write_text(toc, "## Version: 1.4.0\n");

  const UsageSummary summary = collect_usage(install.path(), true, kNow);
  // The summary keeps the full counts and only the printed text caps them: 12, 150 and 1200 become
  // 9, 99 and 999.
  EXPECT_EQ(summary.wa, 12u);
  EXPECT_EQ(summary.f7, 150u);
  EXPECT_EQ(summary.ft, 1200u);
  EXPECT_EQ(usage_value(summary), "v=1;wa=9;av=1.4.0;f7=99;ft=999;ln=1;s7=0;ca=0;gb=0");
}

TEST(UsageValue, ExtremeTimesDoNotOverflow) {
  ScratchDir dir;
  write_text(dir / "a.lua",
             "QuillhavenDB = { farm = { sessions = { { started = -8999999999999999 }, { started = 8999999999999999 } } },"
             " scans = { [\"gm1-Horde\"] = { time = -8999999999999999 } } }");
  const std::vector<GameAccount> accounts = {{"a", dir / "a.lua"}};
  // INT64_MAX minus the negative start does not fit in 64 bits, nor does INT64_MIN minus the
  // positive one, and signed overflow is undefined. With now at 0 the positive start lies in the
  // future: it counts in ft but not as recent.
  for (std::int64_t now : {INT64_MAX, INT64_MIN, std::int64_t{0}}) {
    const auto s = count_usage(dir / "none.toc", accounts, false, now);
    EXPECT_EQ(s.ft, 2u);
    EXPECT_EQ(s.f7, 0u);
    EXPECT_EQ(s.s7, 0);
  }
}

}  // namespace
}  // namespace qh
