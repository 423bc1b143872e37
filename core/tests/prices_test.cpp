/*
 * Checks how prices are held between the server and the addon: rows parsed into CachedHouse,
 * history turned into day text, answers merged into a PriceCache, saved scans counted, and the
 * cache written to JSON and read back. Small builders make houses, caches and parsed JSON, and
 * tables of cases set each input beside its result, where a missing value means that the input was
 * refused. Server rows are read leniently, with bad optional fields falling back to defaults,
 * while the stored cache is read strictly and one bad field refuses the whole of it.
 */
#include "prices.hpp"

#include <gtest/gtest.h>

#include "json_read.hpp"
#include "json_write.hpp"

namespace qh {
namespace {

// Bad JSON in a case marks the test as failed but still yields a default value, because gtest's
// fatal ASSERT macros cannot be used in a function that returns something.
JsonValue json(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : JsonValue();
}

CachedHouse house(std::string ah, std::int64_t time, std::string etag = "") {
  CachedHouse h;
  h.ah = std::move(ah);
  h.time = time;
  h.etag = std::move(etag);
  h.count = 1;
  h.items = ";1:1:0:0:0:0;";
  return h;
}

// Houses are stored under their own ah, so a later house with the same key replaces the earlier
// one.
PriceCache cache_with(std::initializer_list<CachedHouse> hs, std::string version = "_retail_",
                      std::optional<std::string> region = "eu") {
  PriceCache c;
  c.version = std::move(version);
  c.region = std::move(region);
  for (const CachedHouse& h : hs) c.houses[h.ah] = h;
  return c;
}

std::vector<std::string> keys_of(const PriceCache& c) {
  std::vector<std::string> out;
  for (const auto& [k, h] : c.houses) out.push_back(k);
  return out;
}

// An item row needs six whole numbers, with the first two above zero and the others not negative.
// Values after the sixth form the ladder in pairs; a faulty ladder is dropped while its item
// stays. A house without a valid item row is refused.
TEST(ParseCachedHouse, ItemRowsAndLadders) {
  const std::string ladder81 = [] {
    std::string s;
    for (int i = 0; i < 81; ++i) s += ",1";
    return s;
  }();
  // Each step added the two characters ",1", so cutting the first two leaves 80 values, the
  // longest ladder that is accepted; 81 are not.
  const std::string ladder80 = ladder81.substr(2);
  struct Case {
    std::string items;  // inside the row's "items" array
    // No value means that the whole house is refused.
    std::optional<std::uint64_t> count;
    std::string item_text;
    std::optional<std::string> ladder;
  };
  // In the two-item ladder case the first six numbers go to the item text and the rest to the
  // ladder: 1500,20,1600,35 becomes ";2589=1500,20,1600,35;". A zero quantity, a lone value or a
  // fraction loses the ladder only. 9223372036854775808 is one past the signed 64-bit range and,
  // like 1.0, does not count as a whole number here.
  const Case cases[] = {
      {"[2589,1500,320,12,1650,1710],[2592,9800,40,3,9900,10250]", 2, ";2589:1500:320:12:1650:1710;2592:9800:40:3:9900:10250;",
       std::nullopt},
      {"[2589,0,5,1,10,12]", std::nullopt, "", std::nullopt},
      {"[2589,10,0,0,0,0]", 1, ";2589:10:0:0:0:0;", std::nullopt},
      {"[2589,10,0,0,0]", std::nullopt, "", std::nullopt},
      {"[0,10,0,0,0,0]", std::nullopt, "", std::nullopt},
      {"[2589,10,-1,0,0,0]", std::nullopt, "", std::nullopt},
      {"[2589,10,1.0,0,0,0]", std::nullopt, "", std::nullopt},
      {"[2589,10,9223372036854775808,0,0,0]", std::nullopt, "", std::nullopt},
      {"\"x\", 5, {}, [2589,10,0,0,0,0]", 1, ";2589:10:0:0:0:0;", std::nullopt},
      {"[2589,1500,320,12,1650,1710,1500,20,1600,35],[2592,9800,40,3,9900,10250,9800,4,9950,10]", 2,
       ";2589:1500:320:12:1650:1710;2592:9800:40:3:9900:10250;", ";2589=1500,20,1600,35;2592=9800,4,9950,10;"},
      {"[7,1,1,1,1,1" + ladder80 + "]", 1, ";7:1:1:1:1:1;", ";7=" + ladder80.substr(1) + ";"},
      {"[7,1,1,1,1,1" + ladder81 + "]", 1, ";7:1:1:1:1:1;", std::nullopt},
      {"[7,1,1,1,1,1,5,0]", 1, ";7:1:1:1:1:1;", std::nullopt},
      {"[7,1,1,1,1,1,5]", 1, ";7:1:1:1:1:1;", std::nullopt},
      {"[7,1,1,1,1,1,5,2.5]", 1, ";7:1:1:1:1:1;", std::nullopt},
      {"[7,1,1,1,1,1,5,6],[8,1,1,1,1,1]", 2, ";7:1:1:1:1:1;8:1:1:1:1:1;", ";7=5,6;"},
  };
  for (const Case& c : cases) {
    auto h = parse_cached_house(json(R"({"ah": "gm1-Alliance", "time": 100, "items": [)" + c.items + "]}"));
    // Fatal on purpose: once both sides agree on whether there is a house, the accesses to h and
    // c.count below cannot hit an empty optional.
    ASSERT_EQ(h.has_value(), c.count.has_value()) << c.items;
    if (!h) continue;
    EXPECT_EQ(h->count, *c.count) << c.items;
    EXPECT_EQ(h->items, c.item_text) << c.items;
    EXPECT_EQ(h->ladder, c.ladder) << c.items;
  }
}

// The house key and the time decide whether the row is kept, and the key is case-sensitive. A bad
// total becomes 0 and a bad etag becomes empty, and neither costs the house.
TEST(ParseCachedHouse, RowFields) {
  const std::string items = R"("items": [[1,1,0,0,0,0]])";
  struct Case {
    std::string row;  // members besides items
    bool house;
    std::int64_t total = 0;
    std::string etag = "";
  };
  // Two lengths around the limit: an etag of 200 characters is kept and one of 201 is forgotten.
  const std::string etag200(200, 'e'), etag201(201, 'e');
  // The backslashes inside the raw strings are JSON escapes, so the parser turns "\t" into a real
  // tab, which is allowed in an etag. A quote, a line feed, the delete character and a letter
  // outside ASCII are not.
  const Case cases[] = {
      {R"("ah": "gm1-Alliance", "time": 0)", true},
      {R"("ah": "gm1-Alliance", "time": 1.5)", false},
      {R"("ah": "gm1-Alliance", "time": -1)", false},
      {R"("ah": "gm1-Alliance", "time": "5")", false},
      {R"("ah": "gm1-alliance", "time": 5)", false},
      {R"("ah": 5, "time": 5)", false},
      {R"("time": 5)", false},
      {R"("ah": "gm1-Horde", "time": 5, "total": 77)", true, 77},
      {R"("ah": "gm1-Horde", "time": 5, "total": -3)", true, 0},
      {R"("ah": "gm1-Horde", "time": 5, "total": 2.5)", true, 0},
      {R"("ah": "gm1-Horde", "time": 5, "total": 9223372036854775808)", true, 0},
      {R"("ah": "gm1-Horde", "time": 5, "etag": "W/abc 1")", true, 0, "W/abc 1"},
      {R"("ah": "gm1-Horde", "time": 5, "etag": ")" + etag200 + "\"", true, 0, etag200},
      {R"("ah": "gm1-Horde", "time": 5, "etag": ")" + etag201 + "\"", true, 0, ""},
      {R"("ah": "gm1-Horde", "time": 5, "etag": "a\"b")", true, 0, ""},
      {R"("ah": "gm1-Horde", "time": 5, "etag": "a\tb")", true, 0, "a\tb"},
      {R"("ah": "gm1-Horde", "time": 5, "etag": "a\nb")", true, 0, ""},
      {R"("ah": "gm1-Horde", "time": 5, "etag": "a\u007fb")", true, 0, ""},
      {R"("ah": "gm1-Horde", "time": 5, "etag": "caf\u00e9")", true, 0, ""},
      {R"("ah": "gm1-Horde", "time": 5, "etag": 7)", true, 0, ""},
  };
  for (const Case& c : cases) {
    const std::string text = "{" + c.row + ", " + items + "}";
    auto h = parse_cached_house(json(text));
    ASSERT_EQ(h.has_value(), c.house) << text;
    if (!h) continue;
    EXPECT_EQ(h->total, c.total) << text;
    EXPECT_EQ(h->etag, c.etag) << text;
  }
  EXPECT_FALSE(parse_cached_house(json(R"({"ah": "gm1-Horde", "time": 5, "items": []})")));
  EXPECT_FALSE(parse_cached_house(json(R"({"ah": "gm1-Horde", "time": 5})")));
  EXPECT_FALSE(parse_cached_house(json(R"([1, 2])")));
}

// The values of an item belong to consecutive days starting at "from". A value that is not a
// positive whole number leaves its day out without shifting the later ones, and an item needs at
// least two usable days to appear.
TEST(HistoryText, DaysValuesAndItems) {
  struct Case {
    std::string history;
    std::optional<std::string> text;
  };
  std::string forty_days = "[9";
  for (int i = 1; i <= 40; ++i) forty_days += "," + std::to_string(i);
  forty_days += "]";
  // Of the forty values only the first 31 are expected, as days 100 to 130: the value i falls on
  // day 99 + i.
  std::string thirty_one = ";9=";
  for (int i = 1; i <= 31; ++i) thirty_one += (i > 1 ? "," : "") + std::to_string(99 + i) + ":" + std::to_string(i);
  thirty_one += ";";
  // For 2592 the values 9800, 0, 9900 from day 20100 give 20100:9800 and 20102:9900. In the row
  // for item 5 the fourth value falls on day 20103; with "days" at 3 it is cut off, one usable day
  // remains and no text comes out. With "days" at 1 a second value is cut off in the same way.
  const Case cases[] = {
      {R"({"from": 20100, "days": 3, "items": [[2589, 1500, 1550], [2592, 9800, 0, 9900]]})",
       ";2589=20100:1500,20101:1550;2592=20100:9800,20102:9900;"},
      {R"({"from": 20100, "days": 3, "items": [[2589, 1500]]})", std::nullopt},
      {R"({"from": 20100, "days": 0, "items": [[2589, 1500, 1550]]})", std::nullopt},
      {R"({"from": 20100, "days": 1, "items": [[2589, 1500, 1550]]})", std::nullopt},
      {R"({"from": 100, "days": 40, "items": [)" + forty_days + "]}", thirty_one},
      {R"({"from": 20100, "days": 4, "items": [[0, 1, 2], [-1, 1, 2], [1.0, 1, 2], [], "x", [5, 1, -2, 2.5, 3]]})",
       ";5=20100:1,20103:3;"},
      {R"({"from": 20100, "days": 3, "items": [[5, 1, -2, 2.5, 3]]})", std::nullopt},
      {R"({"from": -1, "days": 3, "items": [[2589, 1500, 1550]]})", std::nullopt},
      {R"({"from": 1.0, "days": 3, "items": [[2589, 1500, 1550]]})", std::nullopt},
      {R"({"days": 3, "items": [[2589, 1500, 1550]]})", std::nullopt},
      {R"({"from": 1, "days": 3})", std::nullopt},
      {R"({"from": 1, "days": 3, "items": {}})", std::nullopt},
      {R"([1, 3, [[2589, 1500, 1550]]])", std::nullopt},
      // The day number is exact past the signed 64-bit range.
      {R"({"from": 9223372036854775807, "days": 31, "items": [[1, 5, 6]]})",
       ";1=9223372036854775807:5,9223372036854775808:6;"},
      {R"({"from": 9223372036854775807, "days": 9223372036854775807, "items": [[1)" + forty_days.substr(2) + "]}",
       [] {
         std::string s = ";1=";
         for (int i = 1; i <= 31; ++i) {
           // The sum is unsigned, so the days after 9223372036854775807 are exact where signed
           // arithmetic would overflow. The count still stops at 31 although "days" is huge.
           s += (i > 1 ? "," : "") + std::to_string(9223372036854775807ull + static_cast<unsigned>(i - 1)) + ":" +
                std::to_string(i);
         }
         return s + ";";
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(history_text(json(c.history)), c.text) << c.history;

  auto h = parse_cached_house(json(
      R"({"ah": "gm1-Horde", "time": 5, "items": [[1,1,0,0,0,0]], "history": {"from": 3, "days": 2, "items": [[1, 4, 5]]}})"));
  ASSERT_TRUE(h);
  EXPECT_EQ(h->history, ";1=3:4,4:5;");
}

// After a full answer a house stays only if it has a valid row or is listed as unchanged. Unknown
// houses and values of other types in "unchanged" are ignored.
TEST(PriceCacheMerge, FullAnswers) {
  const std::vector<std::string> ab = {"gm1-Alliance", "gm1-Horde"};
  const std::string row_a = R"({"ah": "gm1-Alliance", "time": 900, "etag": "new", "items": [[5,5,0,0,0,0]]})";
  {
    // A row wins over the same house in "unchanged"; a listed house without a row stays.
    PriceCache c = cache_with({house("gm1-Alliance", 100, "old-a"), house("gm1-Horde", 200, "old-h")});
    c.merge_response("_retail_", "eu", ab,
                     json(R"({"unchanged": ["gm1-Alliance", "gm1-Horde", "gm9-Horde", 5], "houses": [)" + row_a + "]}"),
                     1000);
    EXPECT_EQ(keys_of(c), ab);
    EXPECT_EQ(c.houses.at("gm1-Alliance").time, 900);
    EXPECT_EQ(c.houses.at("gm1-Alliance").etag, "new");
    // The whole house is compared, so an unchanged one must keep its etag and items as well as its
    // time.
    EXPECT_EQ(c.houses.at("gm1-Horde"), house("gm1-Horde", 200, "old-h"));
    EXPECT_EQ(c.fetchedAt, 1000);
  }
  {
    // Not listed and no row: dropped. Later rows replace earlier ones; invalid rows are skipped.
    PriceCache c = cache_with({house("gm1-Alliance", 100), house("gm1-Horde", 200)});
    // The entry of gm1-Horde must go together with its house. That of gm1-Alliance stays at 100
    // although the house moves to 950, so the new snapshot can still be counted.
    c.savedCounted = {{"gm1-Alliance", 100}, {"gm1-Horde", 200}};
    c.merge_response("_retail_", "eu", ab,
                     json(R"({"houses": [)" + row_a +
                          R"(, {"ah": "gm1-Alliance", "time": 950, "items": [[5,5,0,0,0,0]]}, {"ah": "gm1-Horde"}, 7]})"),
                     1000);
    EXPECT_EQ(keys_of(c), std::vector<std::string>{"gm1-Alliance"});
    EXPECT_EQ(c.houses.at("gm1-Alliance").time, 950);
    EXPECT_EQ(c.savedCounted, (HouseTimes{{"gm1-Alliance", 100}}));
  }
  // These are valid JSON of the wrong shape. They are treated as answers that name no house, not
  // as errors, and the fetch time moves all the same.
  for (std::string_view answer : {"{}", "[]", "\"x\"", R"({"unchanged": "gm1-Alliance", "houses": {}})"}) {
    // Nothing usable drops every house and then every counted entry.
    PriceCache c = cache_with({house("gm1-Alliance", 100), house("gm1-Horde", 200)});
    c.savedCounted = {{"gm1-Alliance", 100}};
    c.merge_response("_retail_", "eu", ab, json(answer), 1000);
    EXPECT_TRUE(c.houses.empty()) << answer;
    EXPECT_TRUE(c.savedCounted.empty()) << answer;
    EXPECT_EQ(c.fetchedAt, 1000) << answer;
  }
}

TEST(PriceCacheMerge, NotModifiedAndInstallationChanges) {
  const std::vector<std::string> only_a = {"gm1-Alliance"};
  {
    PriceCache c = cache_with({house("gm1-Alliance", 100), house("gm1-Horde", 200)});
    c.savedCounted = {{"gm1-Horde", 200}};
    // An answer without a value means "not modified": asked houses stay without being named, and
    // the others are dropped along with their counted entries.
    c.merge_response("_retail_", "eu", only_a, std::nullopt, 50);
    EXPECT_EQ(keys_of(c), only_a);
    EXPECT_TRUE(c.savedCounted.empty());
    EXPECT_EQ(c.fetchedAt, 50);
  }
  {
    PriceCache c = cache_with({house("gm1-Alliance", 100), house("gm1-Horde", 200)});
    // With no houses asked for, nothing is dropped; an empty request does not mean that every
    // house is unwanted.
    c.merge_response("_retail_", "eu", {}, std::nullopt, 50);
    EXPECT_EQ(c.houses.size(), 2u);
  }
  struct Change {
    std::string version;
    std::optional<std::string> region;
  };
  // Cached prices belong to one version and region. A change of either, even to no region, empties
  // the cache and takes on the new pair, so the "not modified" answer has nothing left to keep.
  for (const Change& ch : {Change{"_classic_", "eu"}, Change{"_retail_", "us"}, Change{"_retail_", std::nullopt}}) {
    PriceCache c = cache_with({house("gm1-Alliance", 100)});
    c.merge_response(ch.version, ch.region, only_a, std::nullopt, 70);
    EXPECT_TRUE(c.houses.empty()) << ch.version;
    EXPECT_EQ(c.version, ch.version);
    EXPECT_EQ(c.region, ch.region);
    EXPECT_EQ(c.fetchedAt, 70);
  }
  {
    // Two missing regions count as the same one, so the cache survives.
    PriceCache c = cache_with({house("gm1-Alliance", 100)}, "_retail_", std::nullopt);
    c.merge_response("_retail_", std::nullopt, only_a, std::nullopt, 70);
    EXPECT_EQ(c.houses.size(), 1u);
  }
}

// A snapshot counts as a saved scan when it is at least 3600 s newer than the own scan or when
// there is no own scan. Its time is then remembered in savedCounted, so the same snapshot counts
// only once.
TEST(PriceCacheCountSaved, OneHourBoundaryOncePerSnapshotAndSaturation) {
  struct Case {
    std::int64_t house_time;
    std::optional<std::int64_t> own;
    bool counts;
  };
  constexpr std::int64_t max = INT64_MAX, min = INT64_MIN;
  // At 10000 an own scan of 6401 is 3599 s older and does not count, while 6400 does. In pairs
  // such as max and -1, or -5 and max, the plain difference would leave the 64-bit range, yet the
  // first must count and the second must not.
  const Case cases[] = {
      {10000, 10000 - 3599, false}, {10000, 10000 - 3600, true}, {10000, 20000, false},
      {10000, std::nullopt, true},  {0, min, true},             {max, min, true},
      {max, max - 3599, false},     {max, max - 3600, true},     {max, -1, true},
      {0, max, false},              {-5, max, false},
  };
  for (const Case& c : cases) {
    PriceCache cache = cache_with({house("gm1-Alliance", c.house_time)});
    HouseTimes own;
    if (c.own) own["gm1-Alliance"] = *c.own;
    cache.count_saved(own);
    EXPECT_EQ(cache.savedPending, c.counts ? 1u : 0u) << c.house_time << " " << c.own.value_or(0);
    EXPECT_EQ(cache.savedCounted.contains("gm1-Alliance"), c.counts);
    cache.count_saved(own);
    EXPECT_EQ(cache.savedPending, c.counts ? 1u : 0u) << "counted twice";
  }

  PriceCache cache = cache_with({house("gm1-Alliance", 5000), house("gm1-Horde", 5000)});
  cache.count_saved({});
  EXPECT_EQ(cache.savedPending, 2u);
  cache.houses.at("gm1-Horde").time = 9000;  // a new snapshot counts again
  cache.count_saved({});
  EXPECT_EQ(cache.savedPending, 3u);
  EXPECT_EQ(cache.savedCounted.at("gm1-Horde"), 9000);

  // This is the largest 32-bit unsigned value. One more must leave it there instead of wrapping to
  // 0, and the snapshot is still marked as counted.
  cache.savedPending = 4294967295u;
  cache.houses.at("gm1-Horde").time = 9999;
  cache.count_saved({});
  EXPECT_EQ(cache.savedPending, 4294967295u);
  EXPECT_EQ(cache.savedCounted.at("gm1-Horde"), 9999);
}

TEST(PriceCacheQueries, EtagsAndHousesForTheRequest) {
  const PriceCache c = cache_with({house("gm1-Alliance", 1, "ea"), house("gm1-Horde", 2, ""), house("gm2-Horde", 3, "eh")});
  const std::vector<std::string> req = {"gm2-Horde", "gm1-Horde", "gm1-Alliance", "gm7-Horde"};
  // Results come in key order and not in the order of the request, which starts with gm2-Horde.
  // gm1-Horde has no etag to send and gm7-Horde is not cached, so both are passed over.
  EXPECT_EQ(c.etags_for("_retail_", "eu", req), (std::vector<std::string>{"ea", "eh"}));
  auto hs = c.houses_for("_retail_", "eu", req);
  ASSERT_EQ(hs.size(), 3u);
  EXPECT_EQ(hs[0]->ah, "gm1-Alliance");
  EXPECT_EQ(hs[2]->ah, "gm2-Horde");
  EXPECT_EQ(c.houses_for("_retail_", "eu", std::vector<std::string>{"gm1-Horde"}).size(), 1u);
  // A missing region matches only a cache without one; it does not stand for any region.
  EXPECT_TRUE(c.etags_for("_retail_", std::nullopt, req).empty());
  EXPECT_TRUE(c.houses_for("_classic_", "eu", req).empty());
  EXPECT_TRUE(c.houses_for("_retail_", "eu", {}).empty());
}

std::string written(const PriceCache& c) {
  JsonWriter w(JsonWriter::Style::pretty);
  write_price_cache(w, c);
  return std::move(w).take();
}

TEST(PriceCacheJson, RoundTripAndStrictReading) {
  // Together the two houses cover optional fields both set and absent, and the values below add a
  // negative time and the largest savedPending, so a field lost or narrowed on the way shows in
  // the comparison.
  PriceCache c = cache_with({house("gm1-Alliance", 1, "ea"), house("gm1-Horde", 2)});
  c.houses.at("gm1-Horde").history = ";1=1:2,2:3;";
  c.houses.at("gm1-Horde").ladder = ";1=5,6;";
  c.fetchedAt = -4;
  c.attemptedAt = 9;
  c.savedPending = 4294967295u;
  c.savedCounted = {{"gm1-Horde", 2}};
  auto back = price_cache_from_json(json(written(c)));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, c);
  auto empty = price_cache_from_json(json("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, PriceCache{});

  // The five members that a stored house must have; etag, history and ladder may be left out.
  const std::string h = R"("ah": "gm1-Horde", "time": 2, "total": 0, "count": 1, "items": ";1:1:0:0:0:0;")";
  struct Case {
    std::string text;
    bool ok;
  };
  // Null is accepted for region, history and ladder but not for version or etag, and unknown
  // members are ignored. A repeated field is an error, and so is an incomplete house even if a
  // later one has the same key. A total of -5 is refused here, whereas a server row with a
  // negative total is kept with 0. The array form gives the fields by position: four are enough,
  // but eight are more than the cache has.
  const Case cases[] = {
      {R"({"region": null, "houses": {"gm1-Horde": {)" + h + R"(, "history": null, "ladder": null, "x": 1}}})", true},
      {R"({"houses": {"gm1-Horde": {"count": 2}, "gm1-Horde": {)" + h + "}}}", false},
      {R"({"houses": {"gm1-Horde": {)" + h + R"(, "time": 3}}})", false},
      {R"({"houses": {"gm1-Horde": {"ah": "gm1-Horde", "time": 2, "total": 0, "count": 1}}})", false},
      {R"({"houses": {"gm1-Horde": {"ah": "gm1-Horde", "time": 2.0, "total": 0, "count": 1, "items": ""}}})", false},
      {R"({"houses": {"gm1-Horde": {"ah": "gm1-Horde", "time": 2, "total": 0, "count": -1, "items": ""}}})", false},
      {R"({"houses": {"gm1-Horde": {"ah": "gm1-Horde", "time": 2, "total": -5, "count": 1, "items": ";1:1:0:0:0:0;"}}})",
       false},
      {R"({"houses": {"gm1-Horde": {"ah": "gm1-Horde", "time": 2, "total": 0, "count": 1, "items": "", "etag": null}}})",
       false},
      {R"({"savedPending": 4294967296})", false},
      {R"({"savedPending": -1})", false},
      {R"({"version": null})", false},
      {R"({"version": "a", "version": "b"})", false},
      {R"({"savedCounted": {"gm1-Horde": 1, "gm1-Horde": 2}})", true},
      {R"({"savedCounted": {"gm1-Horde": 1.5}})", false},
      {R"({"houses": []})", false},
      {R"(["_retail_", "eu", {}, 5])", true},
      {R"(["_retail_", "eu", {}, 5, 6, 7, {}, 8])", false},
      {"null", false},
  };
  for (const Case& tc : cases) {
    EXPECT_EQ(price_cache_from_json(json(tc.text)).has_value(), tc.ok) << tc.text;
  }
  // A repeated key in savedCounted is allowed, unlike a repeated field, and the later value wins.
  auto later = price_cache_from_json(json(R"({"savedCounted": {"gm1-Horde": 1, "gm1-Horde": 2}})"));
  EXPECT_EQ(later->savedCounted.at("gm1-Horde"), 2);
}

TEST(PriceCacheJson, EtagsThatCannotBeSentAreForgottenOnReading) {
  for (std::string_view etag : {R"(a\nb)", R"(caf\u00e9)", R"(x\u0000)"}) {
    const std::string text = R"({"houses": {"gm1-Horde": {"ah": "gm1-Horde", "time": 2, "total": 0, "etag": ")" +
                             std::string(etag) + R"(", "count": 1, "items": ";1:1:0:0:0:0;"}}})";
    // A bad etag does not make the cache unreadable: the house is kept with its prices and only
    // the etag is lost, so the next request simply goes without it.
    auto c = price_cache_from_json(json(text));
    ASSERT_TRUE(c) << text;
    EXPECT_EQ(c->houses.at("gm1-Horde").etag, "") << etag;
    EXPECT_TRUE(c->etags_for("", std::nullopt, std::vector<std::string>{"gm1-Horde"}).empty());
  }
}

}  // namespace
}  // namespace qh
