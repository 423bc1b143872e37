/*
 * Checks how auction scans and seen houses are taken out of parsed saved variables and how a scan
 * is turned into upload JSON. Input comes from Lua fixtures through load or from inline text
 * through parse, and both hand the assignments to the reading functions. Whole scans are compared
 * with golden JSON, while the smaller tests pin down ladder reading, rounding, the lighter views
 * and missing or overridden tables.
 */
#include "scans.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace qh {
namespace {

const std::string data_dir = std::string(QH_TEST_DATA) + "/scans/";

// A fixture that cannot be read is recorded as a failure and gives an empty list, so the calling
// test goes on without dereferencing a missing result.
LuaAssignments load(const std::string& name) {
  auto parsed = read_saved_variables(data_dir + name);
  EXPECT_TRUE(parsed.has_value()) << name << ": " << (parsed ? "" : parsed.error().display());
  return parsed ? std::move(*parsed) : LuaAssignments{};
}

LuaAssignments parse(std::string_view text) {
  auto parsed = parse_lua_assignments(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? std::move(*parsed) : LuaAssignments{};
}

// Parsing and dumping again removes the golden file's own layout and sorts object keys, so it can
// be indented freely and still be compared as compact text.
std::string golden(const std::string& name) {
  std::ifstream in(data_dir + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON gives a discarded value, which the next check reports under the
  // file's name.
  const nlohmann::json value = nlohmann::json::parse(text.str(), nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(value.is_discarded()) << name;
  return value.dump();
}

// Each fixture's scans, as upload objects, must match its golden JSON byte for byte
// (so every number must come out as an integer, keys in byte order).
TEST(Scans, FixturesGiveTheirGoldenUploads) {
  struct Case {
    const char* lua;
    const char* json;
    std::optional<std::string_view> region;
  };
  for (const Case& c : {Case{"rows.lua", "rows.json", "eu"}, Case{"ladders.lua", "ladders.json", std::nullopt}}) {
    nlohmann::json uploads = nlohmann::json::array();
    for (const AuctionScan& scan : read_scans(load(c.lua))) {
      // Going through the JSON parser keeps the kind of each number: 50 is dumped as 50 but 50.0
      // as 50.0, so a value written as a floating-point number would differ from the golden text.
      uploads.push_back(nlohmann::json::parse(scan_to_json(scan, c.region)));
    }
    EXPECT_EQ(uploads.dump(), golden(c.json)) << c.lua;
  }
}

// A ladder is a flat list read in twos, so its length must be even, and its id must belong to an
// item that was itself kept.
TEST(Scans, RecordsKeepLaddersOnlyForKeptItems) {
  const std::vector<AuctionScan> scans = read_scans(load("ladders.lua"));
  ASSERT_EQ(scans.size(), 1u);
  const AuctionScan& scan = scans[0];
  for (const auto& [id, ladder] : scan.ladders) {
    EXPECT_TRUE(std::ranges::any_of(scan.items, [&](const ScanItem& item) { return item.id == id; })) << id;
    EXPECT_EQ(ladder.size() % 2, 0u);
    EXPECT_LE(ladder.size(), max_ladder_length);
  }
  EXPECT_EQ(scan.ladders.size(), 5u);  // 123, 126, 127, 132, 140
  EXPECT_EQ(scan.items.back(), (ScanItem{140, 1, 1, 1, 1, 1}));
  EXPECT_EQ(scan.ladders.at(140), (std::vector<std::int64_t>{2, 2}));
}

// Halves round away from zero, so 2.5 gives 3 and 2.49 gives 2, and values too large for 64 bits
// stop at the maximum. 9223372036854775807.0 is really 2^63 as a double, one more than fits. One
// bad element rejects the whole ladder: 0.4 rounds to 0, which is refused like 0 and -3, and so
// are non-finite numbers and other types. An empty list is a valid, empty ladder, and an odd
// length is not refused here.
TEST(Scans, ReadLadder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::vector<LuaValue> values;
    std::optional<std::vector<std::int64_t>> want;
  };
  const std::vector<Case> cases = {
      {{}, std::vector<std::int64_t>{}},
      {{LuaValue::number(0.5), LuaValue::number(1.5), LuaValue::number(2.5), LuaValue::number(2.49)},
       std::vector<std::int64_t>{1, 2, 3, 2}},
      {{LuaValue::number(9.3e18), LuaValue::number(9223372036854775807.0), LuaValue::number(1e300)},
       std::vector<std::int64_t>{max, max, max}},
      {{LuaValue::number(10), LuaValue::number(2), LuaValue::number(0.4), LuaValue::number(1)}, std::nullopt},
      {{LuaValue::number(10), LuaValue::number(0)}, std::nullopt},
      {{LuaValue::number(10), LuaValue::number(-3)}, std::nullopt},
      {{LuaValue::number(inf)}, std::nullopt},
      {{LuaValue::number(nan)}, std::nullopt},
      {{LuaValue::number(3), LuaValue::string("4")}, std::nullopt},
      {{LuaValue::boolean(true)}, std::nullopt},
      {{LuaValue::table({})}, std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::vector<const LuaValue*> refs;
    // read_ladder takes pointers, the form in which lua_list returns its elements; they stay valid
    // because cases is not changed.
    for (const LuaValue& v : cases[i].values) refs.push_back(&v);
    EXPECT_EQ(read_ladder(refs), cases[i].want) << "case " << i;
  }
}

// The views differ in what they let through. From the same file scan_house_keys lists six keys,
// one of them twice, while scan_times returns only two. read_seen_houses also keeps repeats, and
// it keeps zero and negative times.
TEST(Scans, LighterViews) {
  const LuaAssignments file = load("views.lua");
  EXPECT_EQ(scan_house_keys(file), (std::vector<std::string>{"gm1-Horde", "gm1-Horde", "gm2-Alliance", "gm3-Horde",
                                                             "gm4-Horde", "gm5-Horde"}));
  EXPECT_EQ(scan_times(file),
            (std::vector<std::pair<std::string, std::int64_t>>{{"gm1-Horde", 100}, {"gm4-Horde", 30}}));
  EXPECT_EQ(read_seen_houses(file), (std::vector<SeenHouse>{{"gm1-Horde", 1741600000},
                                                            {"gm2-Alliance", 0},
                                                            {"gm3-Horde", 0},
                                                            {"gm4-Horde", 0},
                                                            {"gm6-Alliance", -3},
                                                            {"gm1-Horde", 0}}));
  EXPECT_TRUE(read_scans(file).empty());  // no entry there has items
}

// Several inputs hold a complete scan that must not be found: it sits under another global, or a
// later QuillhavenDB or a later scans key replaces it. Code that took the first match in place of
// the last would return that scan.
TEST(Scans, MissingTablesGiveNothing) {
  const char* const files[] = {
      "",
      "Other = { scans = { ['gm1-Horde'] = { time = 1, items = { [1] = { minUnit = 1, quantity = 1, listings = 1 } } } "
      "} }",
      "QuillhavenDB = 5",
      "QuillhavenDB = { scans = 5, seenHouses = 'gm1-Horde' }",
      "QuillhavenDB = { scans = { ['gm1-Horde'] = { time = 1, items = { [1] = { minUnit = 1, quantity = 1, listings "
      "= 1 } } } }, seenHouses = { ['gm1-Horde'] = 1 } }\nQuillhavenDB = { 'not here' }",
      "QuillhavenDB = { scans = { ['gm1-Horde'] = { time = 1, items = { [1] = { minUnit = 1, quantity = 1, listings "
      "= 1 } } } }, seenHouses = { ['gm1-Horde'] = 1 }, scans = false, seenHouses = {} }",
  };
  for (const char* text : files) {
    const LuaAssignments file = parse(text);
    EXPECT_TRUE(read_scans(file).empty()) << text;
    EXPECT_TRUE(scan_house_keys(file).empty()) << text;
    EXPECT_TRUE(scan_times(file).empty()) << text;
    EXPECT_TRUE(read_seen_houses(file).empty()) << text;
  }
}

// A row's ladder is its list (keys 1, 2, 3 ... up to the first missing key or nil) and its
// numbers are rounded halves away from zero, whichever way the table was written.
TEST(Scans, LaddersAndRoundingAsTheListReads) {
  constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string ladder;
    std::string avg_unit;
    std::optional<std::vector<std::int64_t>> want_ladder;
    std::int64_t want_avg;
  };
  // The averages catch rounding done by adding 0.5 and cutting off: 0.49999999999999994 + 0.5 is
  // exactly 1 as a double, but the answer is 0. In the ladder 4503599627370497, or 2^52 + 1, would
  // come out one too high in the same way. {1, 2, [2] = 5} reads as 1, 5 because the later entry
  // wins.
  const Case cases[] = {
      {"{ 4, 2, nil, 9 }", "2.5", std::vector<std::int64_t>{4, 2}, 3},
      {"{ [2] = 3, [1] = 1 }", "0.49999999999999994", std::vector<std::int64_t>{1, 3}, 0},
      {"{ 1, 2, [2] = 5 }", "2.4999999999999996", std::vector<std::int64_t>{1, 5}, 2},
      {"{ 0.5, 1e19, 4503599627370497, 9.22337203685477e18 }", "1e300",
       std::vector<std::int64_t>{1, max, 4503599627370497, 9223372036854769664}, max},
      {"{ 1, 'x' }", "7", std::nullopt, 7},
  };
  for (const Case& c : cases) {
    const LuaAssignments file = parse(
        "QuillhavenDB = { scans = { ['gm1-Horde'] = { time = 1, items = { [5] = { "
        "minUnit = 1, quantity = 1, listings = 1, avgUnit = " +
        c.avg_unit + ", ladder = " + c.ladder + " } } } } }");
    const std::vector<AuctionScan> scans = read_scans(file);
    ASSERT_EQ(scans.size(), 1u) << c.ladder;
    // The row is kept even when its ladder is refused, as with { 1, 'x' }; only the ladder is
    // dropped.
    ASSERT_EQ(scans[0].items.size(), 1u) << c.ladder;
    EXPECT_EQ(scans[0].items[0].avgUnit, c.want_avg) << c.avg_unit;
    const auto ladder = scans[0].ladders.find(5);
    if (c.want_ladder) {
      ASSERT_NE(ladder, scans[0].ladders.end()) << c.ladder;
      EXPECT_EQ(ladder->second, *c.want_ladder) << c.ladder;
    } else {
      // A refused ladder leaves no entry under the item's id, not an empty one.
      EXPECT_EQ(ladder, scans[0].ladders.end()) << c.ladder;
    }
  }
}

// Each item becomes a flat array of its six numbers followed by its ladder: item 123 ends in 50,
// 3, 70, 4, while 124 has no ladder and stops after six. The object's keys come out in byte order,
// from ah to total, whatever the order of the struct's fields.
TEST(Scans, UploadObjectText) {
  AuctionScan scan{.house = "gm1-Horde",
                   .time = 1741600000,
                   .total = 2,
                   .items = {{123, 50, 7, 2, 60, 55}, {124, 1, 1, 1, 0, 0}},
                   .ladders = {{123, {50, 3, 70, 4}}}};
  EXPECT_EQ(scan_to_json(scan, "us"),
            R"({"ah":"gm1-Horde","items":[[123,50,7,2,60,55,50,3,70,4],[124,1,1,1,0,0]],"region":"us",)"
            R"("time":1741600000,"total":2})");
  EXPECT_EQ(nlohmann::json::parse(scan_to_json(scan, std::nullopt))["region"], nullptr);
}

}  // namespace
}  // namespace qh
