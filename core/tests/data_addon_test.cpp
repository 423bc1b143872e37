/*
 * Exercises writing, partly rewriting and removing the QuillhavenData folder on a real file
 * system, then the price table text and the upload progress value as pure calculations. The file
 * tests share a fixture whose version folder starts out empty, so anything found in it afterwards
 * came from the test or the code under test. A full write produces the .toc first and Data.lua
 * second, a rewrite touches just the prices at the end of Data.lua, and removal takes the folder
 * itself. The same price text goes through the full write and the rewrite, and both must arrive at
 * the same golden file. Write failures are forced by putting something of the wrong kind in the
 * way, which needs no change of permissions.
 */
#include "data_addon.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "addon_lua.hpp"
#include "scratch_dir.hpp"
#include "support/os.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::write_text;

fs::path fixture(const std::string& name) { return fs::path(QH_TEST_DATA) / "addon" / name; }

// The time and total arguments have the same type, so swapping them still compiles. A house with a
// ladder but no history has to pass std::nullopt for history, which comes first.
CachedHouse house(std::string ah, std::int64_t time, std::int64_t total, std::string items,
                  std::optional<std::string> history = std::nullopt, std::optional<std::string> ladder = std::nullopt) {
  CachedHouse h;
  h.ah = std::move(ah);
  h.time = time;
  h.total = total;
  h.items = std::move(items);
  h.history = std::move(history);
  h.ladder = std::move(ladder);
  return h;
}

// The houses of the rich golden file, with two that must be skipped among them.
std::vector<CachedHouse> rich_houses() {
  // The skipped ones are gm3-horde, for its lower-case faction, and gm4-Horde, whose item list has
  // no entry. A total of 0, as in gm22-Horde, is no reason to skip.
  return {house("gm1-Alliance", 1717990000, 2500, ";2589:1500:320:12:1650:1710;2592:9800:40:3:9900:10250;",
                ";2589=20100:1500,20101:1550;", ";2589=1500,20,1600,35;"),
          house("gm3-horde", 1717990000, 1, ";1:1:1:1:1:1;"), house("gm4-Horde", 1717990000, 1, ";"),
          house("gm22-Horde", 1717980000, 0, ";19019:1:2:3:4:5;")};
}

// The result points into the given vector, which must outlive it and must not grow meanwhile;
// callers therefore keep the houses in a named local.
std::vector<const CachedHouse*> pointers(const std::vector<CachedHouse>& houses) {
  std::vector<const CachedHouse*> out;
  for (const auto& h : houses) out.push_back(&h);
  return out;
}

std::string rich_prices() {
  const auto houses = rich_houses();
  return build_prices_lua(std::string("eu"), 1718000100, pointers(houses));
}

json rich_community() { return json::parse(read_text(fixture("community_rich.json"))); }

class DataAddonFiles : public ::testing::Test {
 protected:
  // Interface and AddOns are deliberately not created, so tests can check whether a call made
  // them.
  void SetUp() override {
    version_ = root_ / "_classic_era_";
    fs::create_directories(version_);
  }

  // The paths come from the code under test; FolderLiesInsideTheVersionsAddOns pins the location
  // separately.
  fs::path dir() const { return data_addon_dir(version_); }
  fs::path data_lua() const { return dir() / "Data.lua"; }
  fs::path toc() const { return dir() / "QuillhavenData.toc"; }

  // Members are initialised in the order of declaration, and root_ reads scratch_, so scratch_
  // must stay above it.
  testing::ScratchDir scratch_{"qh-addon"};
  fs::path root_ = scratch_.path();
  fs::path version_;
};

TEST_F(DataAddonFiles, FolderLiesInsideTheVersionsAddOns) {
  EXPECT_EQ(data_addon_dir(fs::path("/games/wow/_classic_era_")),
            fs::path("/games/wow/_classic_era_/Interface/AddOns/QuillhavenData"));
}

TEST_F(DataAddonFiles, RichAnswerAndPricesMatchGoldenFiles) {
  const auto r =
      write_data_addon(version_, std::string("## Interface: 11508"), rich_community(), 1717900000, rich_prices());
  // A result is written, failed or refused, so the message falls back to "refused" when there is
  // no error to print.
  ASSERT_TRUE(r.written()) << (r.failed() ? r.failed()->error.message() : "refused");
  EXPECT_TRUE(r.written()->created);
  EXPECT_EQ(read_text(toc()), read_text(fixture("rich/QuillhavenData.toc")));
  EXPECT_EQ(read_text(data_lua()), read_text(fixture("rich/Data.lua")));
  // Only the two files; no temporary sibling left behind.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
  // Directory iteration has no guaranteed order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Data.lua", "QuillhavenData.toc"}));
}

TEST_F(DataAddonFiles, AnswerThatIsNotAnObjectMatchesGoldenFiles) {
  const auto r = write_data_addon(version_, std::nullopt, json::array({1, 2}), 0, std::nullopt);
  ASSERT_TRUE(r.written());
  EXPECT_EQ(read_text(toc()), read_text(fixture("plain/QuillhavenData.toc")));
  EXPECT_EQ(read_text(data_lua()), read_text(fixture("plain/Data.lua")));
}

TEST_F(DataAddonFiles, CreatedOnlyWhenTheFolderWasMissing) {
  const auto first = write_data_addon(version_, std::nullopt, json::object(), 0, std::nullopt);
  ASSERT_TRUE(first.written());
  EXPECT_TRUE(first.written()->created);
  // The second call finds the folder and overwrites its files; created speaks about the folder and
  // not about the files.
  const auto second = write_data_addon(version_, std::nullopt, json::object(), 0, std::nullopt);
  ASSERT_TRUE(second.written());
  EXPECT_FALSE(second.written()->created);
}

TEST_F(DataAddonFiles, NewerFormatIsRefusedBeforeAnythingIsCreated) {
  struct Case {
    json v;
    std::optional<std::int64_t> refused;
  };
  // Just an integer above 1 that fits a signed 64-bit value is refused: 2 and 9223372036854775807
  // are. The value one higher, a float (even 2.0), the text "2", null, 1 and -3 do not count as a
  // newer format, and the folder is written.
  const Case cases[] = {
      {json(2), 2},
      {json(std::uint64_t{9223372036854775807u}), 9223372036854775807},
      {json(1), std::nullopt},
      {json(1.5), std::nullopt},
      {json(2.0), std::nullopt},
      {json(-3), std::nullopt},
      {json("2"), std::nullopt},
      {json(std::uint64_t{9223372036854775808u}), std::nullopt},
      {json(), std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir());
    // The inner pair starts with a string, so nlohmann::json builds an object with the member v
    // here and not an array.
    const auto r = write_data_addon(version_, std::nullopt, json{{"v", c.v}}, 0, std::nullopt);
    if (c.refused) {
      ASSERT_TRUE(r.refused()) << c.v.dump();
      EXPECT_EQ(r.refused()->version, *c.refused);
      EXPECT_FALSE(fs::exists(dir())) << c.v.dump();
      // This holds only while the refused rows stand before the accepted ones: remove_all takes
      // the addon folder, but the Interface/AddOns folders made by an accepted case stay behind.
      EXPECT_FALSE(fs::exists(version_ / "Interface")) << c.v.dump();
    } else {
      EXPECT_TRUE(r.written()) << c.v.dump();
    }
  }
  // Parsed from the service's text, a large v is an unsigned literal and still refused.
  const auto r = write_data_addon(version_, std::nullopt, json::parse(R"({"v": 3})"), 0, std::nullopt);
  ASSERT_TRUE(r.refused());
  EXPECT_EQ(r.refused()->version, 3);
}

TEST_F(DataAddonFiles, FolderThatCannotBeCreatedFails) {
  // A regular file takes the place of the version folder, so no directory can be created below it.
  write_text(root_ / "file", "not a folder");
  const auto r = write_data_addon(root_ / "file", std::nullopt, json::object(), 0, std::nullopt);
  ASSERT_TRUE(r.failed());
  EXPECT_TRUE(r.failed()->error);
}

TEST_F(DataAddonFiles, FailedTocWriteLeavesDataLuaAlone) {
  // This also creates the addon folder, which the write of the old Data.lua below depends on. A
  // file cannot replace a folder that has something in it, so the .toc write must fail.
  fs::create_directories(toc() / "blocker");  // a folder where the .toc goes
  write_text(data_lua(), "old data");
  const auto r = write_data_addon(version_, std::nullopt, json::object(), 0, std::nullopt);
  ASSERT_TRUE(r.failed());
  EXPECT_TRUE(r.failed()->error);
  // The old text survives because the .toc is written first and its failure ends the call before
  // Data.lua is touched.
  EXPECT_EQ(read_text(data_lua()), "old data");
}

TEST_F(DataAddonFiles, FailedDataLuaWriteKeepsTheNewToc) {
  fs::create_directories(data_lua() / "blocker");
  const auto r = write_data_addon(version_, std::nullopt, json::object(), 0, std::nullopt);
  ASSERT_TRUE(r.failed());
  EXPECT_TRUE(r.failed()->error);
  // There is no rollback: the .toc was complete before Data.lua failed, and it stays.
  EXPECT_EQ(read_text(toc()), read_text(fixture("plain/QuillhavenData.toc")));
  EXPECT_TRUE(fs::is_directory(data_lua()));
}

// The first line is the marker the rewrite searches for, and NEW tells this table from the old
// ones in the cases.
const char* const kPrices = "QuillhavenPrices = {\n  v = 1,\n  NEW\n}\n";

TEST_F(DataAddonFiles, RewriteReplacesEverythingFromTheMarkerLine) {
  const std::string community = read_text(fixture("plain/Data.lua"));
  struct Case {
    std::string before;
    std::string prices;
    std::string after;
  };
  // Everything before the first marker line is kept and the rest is dropped: "a", marker, "b",
  // marker, "c" becomes "a" followed by the new prices. A marker without its line feed is not a
  // whole line, so that text is kept, completed with a line feed and followed by the table. Empty
  // text gets no line feed in front.
  const Case cases[] = {
      // no marker: the whole text stays and the table is appended
      {community, kPrices, community + kPrices},
      {"no line feed at the end", kPrices, std::string("no line feed at the end\n") + kPrices},
      {"", kPrices, kPrices},
      // marker behind the community part
      {community + "QuillhavenPrices = {\n  old = 1,\n}\n", kPrices, community + kPrices},
      // marker at the start: the new prices text alone
      {"QuillhavenPrices = {\n  old = 1,\n}\n", kPrices, kPrices},
      // empty prices text removes the table
      {community + "QuillhavenPrices = {\n  old = 1,\n}\n", "", community},
      {"QuillhavenPrices = {\n  old = 1,\n}\n", "", ""},
      // only a whole line is the marker; the first one counts
      {"x = 1 QuillhavenPrices = {\n", kPrices, std::string("x = 1 QuillhavenPrices = {\n") + kPrices},
      {"a\nQuillhavenPrices = {\nb\nQuillhavenPrices = {\nc\n", kPrices, std::string("a\n") + kPrices},
      {"a\nQuillhavenPrices = {", kPrices, std::string("a\nQuillhavenPrices = {\n") + kPrices},
  };
  // The rewrite does not create the folder, so the test has to.
  fs::create_directories(dir());
  for (const auto& c : cases) {
    write_text(data_lua(), c.before);
    const auto r = rewrite_prices_section(version_, c.prices);
    ASSERT_TRUE(r.has_value()) << c.before;
    EXPECT_TRUE(*r) << c.before;
    EXPECT_EQ(read_text(data_lua()), c.after) << c.before;
  }
}

// Having nothing usable to rewrite is a success with the value false, not an error. The three
// steps are a missing folder, a folder without Data.lua and a file that is not valid UTF-8, which
// must keep its bytes.
TEST_F(DataAddonFiles, RewriteWithoutReadableDataLuaCreatesNothing) {
  auto r = rewrite_prices_section(version_, kPrices);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(version_ / "Interface"));

  fs::create_directories(dir());
  r = rewrite_prices_section(version_, kPrices);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_FALSE(fs::exists(data_lua()));

  write_text(data_lua(), "week = \"\xFF\"\n");  // not UTF-8
  r = rewrite_prices_section(version_, kPrices);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(*r);
  EXPECT_EQ(read_text(data_lua()), "week = \"\xFF\"\n");
}

TEST_F(DataAddonFiles, RewriteKeepsTheCommunityPartOfAFullWrite) {
  ASSERT_TRUE(write_data_addon(version_, std::nullopt, rich_community(), 1717900000, std::nullopt).written());
  const std::string community = read_text(data_lua());
  // The community part ends with a line feed, so the rewrite can append the table without adding
  // one, and the result can match the golden file byte for byte.
  EXPECT_TRUE(community.ends_with("  },\n}\n"));

  // Comparing with true fails both for an error and for the value false.
  EXPECT_EQ(rewrite_prices_section(version_, rich_prices()), true);
  EXPECT_EQ(read_text(data_lua()), read_text(fixture("rich/Data.lua")));

  // Empty prices cut the table off again and must give back exactly the community text from the
  // first write.
  EXPECT_EQ(rewrite_prices_section(version_, ""), true);
  EXPECT_EQ(read_text(data_lua()), community);
}

TEST_F(DataAddonFiles, RewriteReportsAFailedWrite) {
  fs::create_directories(dir());
  write_text(data_lua(), "x\n");
  // The test depends on the temporary file being named Data.tmp; if that name changes, this folder
  // blocks nothing and the rewrite succeeds.
  fs::create_directories(dir() / "Data.tmp" / "blocker");  // the temporary sibling cannot be made
  const auto r = rewrite_prices_section(version_, kPrices);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error());
  // The new text goes to the sibling first, so a failure there leaves Data.lua as it was.
  EXPECT_EQ(read_text(data_lua()), "x\n");
}

TEST_F(DataAddonFiles, RemoveTakesTheFolderAndEverythingInIt) {
  ASSERT_TRUE(write_data_addon(version_, std::nullopt, json::object(), 0, rich_prices()).written());
  // A nested folder with an unknown file shows that removal is recursive and not limited to the
  // two files the writer makes.
  fs::create_directories(dir() / "sub");
  write_text(dir() / "sub" / "extra", "x");
  ASSERT_TRUE(remove_data_addon(version_).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir())));
  EXPECT_TRUE(fs::is_directory(dir().parent_path()));
}

TEST_F(DataAddonFiles, RemoveWithoutFolderSucceedsAndTouchesNothing) {
  ASSERT_TRUE(remove_data_addon(version_).has_value());
  EXPECT_TRUE(fs::is_empty(version_));
  // A path whose parent is a file cannot hold the folder either.
  write_text(root_ / "file", "x");
  // Writing to such a path fails, but removing from it succeeds, since the wanted state already
  // holds.
  ASSERT_TRUE(remove_data_addon(root_ / "file").has_value());
  EXPECT_EQ(read_text(root_ / "file"), "x");
}

TEST_F(DataAddonFiles, RemoveTakesALinkButNeverItsTarget) {
  if (const auto why = test::no_symlinks()) GTEST_SKIP() << *why;
  const fs::path target = root_ / "elsewhere";
  fs::create_directories(target);
  write_text(target / "precious", "keep me");
  // Creating a link does not create its parent folders, so AddOns must exist first.
  fs::create_directories(dir().parent_path());
  fs::create_directory_symlink(target, dir());
  ASSERT_TRUE(remove_data_addon(version_).has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir())));
  EXPECT_EQ(read_text(target / "precious"), "keep me");

  // A dangling link is removed too.
  fs::create_directory_symlink(root_ / "gone", dir());
  ASSERT_TRUE(remove_data_addon(version_).has_value());
  // Plain fs::exists(path) follows links and would report a dangling one as absent even if it were
  // still there; symlink_status looks at the entry itself.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir())));
}

TEST_F(DataAddonFiles, RemoveReportsMetadataItCannotRead) {
  if (const auto why = test::no_symlinks()) GTEST_SKIP() << *why;
  // A link loop in the path: the entry's metadata cannot be read, and that is not "absent".
  fs::create_symlink("Interface", version_ / "Interface");
  const auto r = remove_data_addon(version_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), std::errc::too_many_symbolic_link_levels);
}

TEST(PricesLua, TableWithoutHousesOrRegion) {
  // One house for each reason to skip: an item list without entries, a lower-case faction, a
  // five-digit number and empty item text. The output must equal that for no houses at all.
  const std::vector<CachedHouse> skipped = {
      house("gm1-Alliance", 1, 1, ";"), house("gm1-alliance", 1, 1, ";1:1:1:1:1:1;"),
      house("gm12345-Horde", 1, 1, ";1:1:1:1:1:1;"), house("gm1-Horde", 1, 1, "")};
  const std::string expected =
      "QuillhavenPrices = {\n"
      "  v = 1,\n"
      "  region = \"\",\n"
      "  generated = -5,\n"
      "  houses = {\n"
      "  },\n"
      "}\n";
  // A missing region becomes an empty string instead of dropping the field, and a negative time is
  // printed as it is.
  EXPECT_EQ(build_prices_lua(std::nullopt, -5, pointers(skipped)), expected);
  EXPECT_EQ(build_prices_lua(std::nullopt, -5, {}), expected);
}

TEST(PricesLua, HousesInTheGivenOrderWithOptionalTexts) {
  // The order gm9 before gm1 would change if the houses were sorted. A missing history or ladder
  // leaves its field out of the line, and a total of -1 is written unchanged.
  const std::vector<CachedHouse> houses = {house("gm9-Horde", 20, -1, ";2:2:2:2:2:2;", std::nullopt, ";2=1,1;"),
                                           house("gm1-Horde", 10, 7, ";1:1:1:1:1:1;", ";1=5:1,6:2;")};
  EXPECT_EQ(build_prices_lua(std::string("us"), 99, pointers(houses)),
            "QuillhavenPrices = {\n"
            "  v = 1,\n"
            "  region = \"us\",\n"
            "  generated = 99,\n"
            "  houses = {\n"
            "    [\"gm9-Horde\"] = { time = 20, total = -1, items = \";2:2:2:2:2:2;\", ladder = \";2=1,1;\" },\n"
            "    [\"gm1-Horde\"] = { time = 10, total = 7, items = \";1:1:1:1:1:1;\", history = \";1=5:1,6:2;\" },\n"
            "  },\n"
            "}\n");
}

TEST(UploadedThrough, LatestStartWithEverythingBeforeItDone) {
  using L = std::vector<ProgressPair>;
  struct Case {
    std::vector<L> lists;
    bool sharing;
    std::int64_t out;
  };
  // The starts are deliberately unsorted: 300 is pending, and the latest finished start before it
  // is 200.
  const L account = {{300, false}, {100, true}, {200, true}};
  // The result is the latest finished start that lies strictly before the earliest pending one,
  // taken over all lists together. With 160 pending in a second list, 200 no longer counts and 150
  // wins. A start that is both finished and pending counts as pending, so 200 gives way to 100.
  // Empty lists change nothing. Without sharing, or with no start that qualifies, the result is 0,
  // but 0 is no lower bound: -50 is returned as it is.
  const Case cases[] = {
      {{account}, false, 0},
      {{account}, true, 200},
      {{account, L{{50, false}, {400, true}}}, true, 0},
      {{account, L{{150, true}, {160, false}}}, true, 150},
      {{L{{200, true}, {100, true}, {200, false}, {200, true}}}, true, 100},
      {{L{{200, false}, {200, true}, {100, true}}}, true, 100},
      {{L{{100, true}, {200, true}}}, true, 200},
      {{L{{100, false}}}, true, 0},
      // a failed account reads as one pending session at 0
      {{account, L{{0, false}}}, true, 0},
      {{L{}, account, L{}}, true, 200},
      {{L{}, L{}}, true, 0},
      {{}, true, 0},
      {{L{{-50, true}, {10, false}}}, true, -50},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uploaded_through(c.lists, c.sharing), c.out) << c.lists.size() << " lists, sharing " << c.sharing;
  }
}

}  // namespace
}  // namespace qh
