/*
 * Follows a price refresh from the decision to ask, through the choice of houses and the request,
 * to the rewritten price table in Data.lua. The policy, house and row tests call single functions
 * with times passed in, so each boundary is exact to the second. The fetch tests script the
 * server's answer with ScriptedApi, then read back the recorded query and the changes made to the
 * PriceCache. The RefreshPrices fixture adds a game folder on disk, so that sightings, request,
 * cache and file are run as one chain, including its failures.
 */
#include <gtest/gtest.h>

#include <limits>

#include "data_addon.hpp"
#include "json_read.hpp"
#include "sync.hpp"
#include "sync_support.hpp"

namespace qh {
namespace {

using nlohmann::json;
using testing::AccountData;
using testing::GameFolder;
using testing::ScriptedApi;

// The fixed clock in seconds. Cases give times as offsets from it, so NOW - 599 and NOW - 600 fall
// on either side of a limit whatever the machine's clock says.
constexpr std::int64_t NOW = 1741600000;
// With MAX and MIN a plain now - attempted would leave the signed 64-bit range, which is undefined
// behaviour, so cases with these values need the code under test to compare without overflowing.
constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t MIN = std::numeric_limits<std::int64_t>::min();

// A full pass or a game start asks again 600 s after the last attempt, and a game that stays open
// asks on a tick after 900 s. The log line depends on the game's change of state, so a line can
// come without a request and a request without a line.
TEST(PricePolicy, DecisionLogLineAndGameFlag) {
  // Shared by the cases whose attempt is 300 s old: 300 / 60 gives the 5 minutes in the text.
  const std::string recent_open =
      "WoW abierto (_retail_): precios de hace 5 min, no se piden (como mucho una vez cada 10 min)";
  struct Case {
    const char* what;
    bool full;
    bool was_running;
    bool running;
    // Time of the last attempt, successful or not. The cases named "no attempt yet" use 0, which
    // leads to a request just as an old attempt does.
    std::int64_t attempted;
    // Kept per case because the overflow cases and those that wait out a future attempt move the
    // clock as well as the attempt.
    std::int64_t now;
    // No value means that no request is due.
    std::optional<RefreshReason> reason;
    std::optional<std::string> line;
  };
  // An attempt dated after the clock does not block a full pass or a game start, but a game that
  // is merely open waits until 900 s past it: with the attempt at NOW + 50, the clock at NOW + 949
  // gives 899 and no request, and NOW + 950 gives 900 and one. Ages in the text are rounded, so 29
  // s reads 0 min and 570 s, or 9.5 min, reads 10. A clock of MAX - 599 against an attempt at MAX
  // is again a future attempt, not one 599 s old.
  const Case cases[] = {
      {"full pass 599 s after the attempt", true, false, false, NOW - 599, NOW, std::nullopt, std::nullopt},
      {"full pass 600 s after the attempt", true, false, false, NOW - 600, NOW, RefreshReason::Sync, std::nullopt},
      {"full pass 900 s after", true, true, true, NOW - 900, NOW, RefreshReason::Sync, std::nullopt},
      {"full pass, no attempt yet", true, false, false, 0, NOW, RefreshReason::Sync, std::nullopt},
      {"full pass, negative attempt", true, false, false, -5, NOW, RefreshReason::Sync, std::nullopt},
      {"full pass, attempt in the future", true, false, false, NOW + 10, NOW, RefreshReason::Sync, std::nullopt},
      {"full pass as the game starts, recent", true, false, true, NOW - 300, NOW, std::nullopt, recent_open},
      {"full pass as the game starts", true, false, true, NOW - 600, NOW, RefreshReason::Sync,
       "WoW abierto (_retail_)"},
      {"full pass after the game closed", true, true, false, NOW - 100, NOW, std::nullopt, "WoW cerrado (_retail_)"},
      {"tick, game closed", false, true, false, NOW - 5000, NOW, std::nullopt, "WoW cerrado (_retail_)"},
      {"tick, game not running", false, false, false, 0, NOW, std::nullopt, std::nullopt},
      {"tick, game started 300 s after", false, false, true, NOW - 300, NOW, std::nullopt, recent_open},
      {"tick, still open at 600 s", false, true, true, NOW - 600, NOW, std::nullopt, std::nullopt},
      {"tick, still open at 899 s", false, true, true, NOW - 899, NOW, std::nullopt, std::nullopt},
      {"tick, still open at 900 s", false, true, true, NOW - 900, NOW, RefreshReason::GameOpen, std::nullopt},
      {"tick, game started, attempt 600 s old", false, false, true, NOW - 600, NOW, RefreshReason::GameStarted,
       "WoW abierto (_retail_)"},
      {"tick, game started, no attempt yet", false, false, true, 0, NOW, RefreshReason::GameStarted,
       "WoW abierto (_retail_)"},
      {"tick, game started, attempt in the future", false, false, true, NOW + 50, NOW, RefreshReason::GameStarted,
       "WoW abierto (_retail_)"},
      {"tick, open, attempt in the future", false, true, true, NOW + 50, NOW, std::nullopt, std::nullopt},
      {"tick, open, 899 s past a future attempt", false, true, true, NOW + 50, NOW + 949, std::nullopt, std::nullopt},
      {"tick, open, 900 s past a future attempt", false, true, true, NOW + 50, NOW + 950, RefreshReason::GameOpen,
       std::nullopt},
      {"age rounds to the nearest minute: 29 s", false, false, true, NOW - 29, NOW, std::nullopt,
       "WoW abierto (_retail_): precios de hace 0 min, no se piden (como mucho una vez cada 10 min)"},
      {"age rounds to the nearest minute: 570 s", false, false, true, NOW - 570, NOW, std::nullopt,
       "WoW abierto (_retail_): precios de hace 10 min, no se piden (como mucho una vez cada 10 min)"},
      // Times from state.json may be anywhere in the 64-bit range.
      {"tick, open, oldest attempt, latest clock", false, true, true, MIN, MAX, RefreshReason::GameOpen, std::nullopt},
      {"tick, open, latest attempt, earliest clock", false, true, true, MAX, MIN, std::nullopt, std::nullopt},
      {"full pass, latest attempt, earliest clock", true, false, false, MAX, MIN, RefreshReason::Sync, std::nullopt},
      {"full pass, latest attempt, clock 599 s before it", true, false, false, MAX, MAX - 599, RefreshReason::Sync,
       std::nullopt},
      {"full pass, clock 599 s after the latest attempt", true, false, false, MAX - 599, MAX, std::nullopt,
       std::nullopt},
      {"tick, game started, latest attempt", false, false, true, MAX, MIN, RefreshReason::GameStarted,
       "WoW abierto (_retail_)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A copy, because price_refresh_due changes the flag it is given and the case itself is const.
    bool was = c.was_running;
    const std::int64_t now = c.now;
    // The clock goes in as a callable, not as a number; this one returns the same second however
    // often it is asked.
    const PriceRefreshDecision d = price_refresh_due(
        was, [now] { return now; }, c.attempted, c.full, c.running, "_retail_");
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.log_line, c.line);
    // The flag must follow the game even when no request is due. In "tick, game closed" it goes
    // from true to false; if it stayed true, the next tick would log the closing again.
    EXPECT_EQ(was, c.running);
  }
}

// The GameOpen text names 15 minutes in words, which matches the 900 s limit in the table above. A
// change to that limit has to be made in the text too.
TEST(PricePolicy, ReasonTexts) {
  EXPECT_EQ(refresh_reason_text(RefreshReason::Sync), "sincronización");
  EXPECT_EQ(refresh_reason_text(RefreshReason::GameStarted), "WoW ha arrancado");
  EXPECT_EQ(refresh_reason_text(RefreshReason::GameOpen), "WoW lleva 15 min abierto");
}

// The real distance from MIN to MAX is about twice what 64 signed bits hold, so the age is held at
// MAX seconds: 9223372036854775807 / 60 is 153722867280912930 with 7 s left over, which rounds
// down. Adding half a minute before dividing would overflow at that value.
TEST(PricePolicy, GameStateLineNeverOverflows) {
  // Called directly with a stale attempt the age text still comes out, clamped.
  EXPECT_EQ(game_state_line(false, true, false, MIN, MAX, "x"),
            "WoW abierto (x): precios de hace 153722867280912930 min, no se piden (como mucho una vez cada 10 min)");
  // An attempt later than the clock gives an age of 0, never a negative number of minutes.
  EXPECT_EQ(game_state_line(false, true, false, MAX, MIN, "x"),
            "WoW abierto (x): precios de hace 0 min, no se piden (como mucho una vez cada 10 min)");
}

TEST(HousesToFetch, NewestSeenFirstTiesByKeyAtMostTwelve) {
  HouseSightings s;
  // Eleven houses at distinct times, then two seen at the same, latest time.
  for (int i = 1; i <= 11; ++i)
    s.seen.push_back({std::string("gm").append(std::to_string(i)).append("-Horde"), 1000 + i});
  // The Horde house goes in before the Alliance one at the same time, so the expected order can
  // only come from the tie rule by key and not from the order of insertion.
  s.seen.push_back({"gm12-Horde", 5000});
  s.seen.push_back({"gm12-Alliance", 5000});
  // A repeated house counts with its latest sighting.
  s.seen.push_back({"gm3-Horde", 0});
  // This lifts gm2-Horde from 1002 to 4000 and so to third place, while gm3-Horde keeps its 1003
  // despite the later row with 0.
  s.seen.push_back({"gm2-Horde", 4000});
  // Houses known only from scans are not asked for while any house was seen.
  s.scan_houses = {"gm99-Alliance", "gm0-Horde"};

  // The sightings name 13 different houses: two at 5000, gm2-Horde at 4000, then 1011 down to
  // 1003, which fills the twelve places before 1001 is reached.
  const std::vector<std::string> want = {"gm12-Alliance", "gm12-Horde", "gm2-Horde", "gm11-Horde",
                                         "gm10-Horde",    "gm9-Horde",  "gm8-Horde", "gm7-Horde",
                                         "gm6-Horde",     "gm5-Horde",  "gm4-Horde", "gm3-Horde"};
  EXPECT_EQ(houses_to_fetch(s), want);  // gm1-Horde, seen longest ago, is left out
}

// Scanned houses are the fallback when nothing was seen. They carry no times here, so the key
// alone decides the order, and a house scanned on several accounts is asked for once.
TEST(HousesToFetch, WithoutSightingsTheScannedHousesByKey) {
  HouseSightings s;
  s.scan_houses = {"gm1-Horde", "gm1-Alliance", "gm1-Horde"};
  EXPECT_EQ(houses_to_fetch(s), (std::vector<std::string>{"gm1-Alliance", "gm1-Horde"}));

  s.scan_houses.clear();
  for (int i = 1; i <= 14; ++i) s.scan_houses.push_back(std::string("gm").append(std::to_string(i)).append("-Horde"));
  // Keys are compared as text, so gm10 to gm14 come before gm2. The cut at twelve therefore drops
  // gm8-Horde and gm9-Horde and not the houses with the highest numbers.
  const std::vector<std::string> want = {"gm1-Horde",  "gm10-Horde", "gm11-Horde", "gm12-Horde",
                                         "gm13-Horde", "gm14-Horde", "gm2-Horde",  "gm3-Horde",
                                         "gm4-Horde",  "gm5-Horde",  "gm6-Horde",  "gm7-Horde"};
  EXPECT_EQ(houses_to_fetch(s), want);

  // With neither sightings nor scans the result is an empty list, not an error.
  EXPECT_TRUE(houses_to_fetch(HouseSightings{}).empty());
}

// The lists keep repeats across accounts, since houses_to_fetch removes them later, but
// latest_scan holds one time per house. A3 is read after A1 and has the older scan of gm1-Horde,
// so the expected 100 shows that the larger time wins over the last one read.
TEST(CollectHouses, GathersEveryAccountAndSkipsUnreadableFiles) {
  GameFolder game;
  game.set_account("A1", AccountData{.scans = {{"gm1-Horde", 100}, {"gm2-Alliance", 50}}, .seen = {{"gm1-Horde", 70}}});
  game.set_account("A2", "QuillhavenDB = {");  // cannot be parsed
  game.set_account("A3", AccountData{.scans = {{"gm1-Horde", 90}, {"gm3-Horde", 5}}, .seen = {{"gm1-Horde", 80}}});

  const HouseSightings s = collect_houses_all(game.accounts());
  EXPECT_EQ(s.seen, (std::vector<SeenHouse>{{"gm1-Horde", 70}, {"gm1-Horde", 80}}));
  EXPECT_EQ(s.scan_houses, (std::vector<std::string>{"gm1-Horde", "gm2-Alliance", "gm1-Horde", "gm3-Horde"}));
  EXPECT_EQ(s.latest_scan, (HouseTimes{{"gm1-Horde", 100}, {"gm2-Alliance", 50}, {"gm3-Horde", 5}}));
}

// A cache that already belongs to "_retail_" in "eu", because queries for another version or
// region find nothing in it. The count of 1 matches the single item row in the text, and no etag
// is set unless a test adds one.
PriceCache cache_with(std::initializer_list<std::pair<const char*, std::int64_t>> houses) {
  PriceCache cache;
  cache.version = "_retail_";
  cache.region = "eu";
  for (const auto& [key, time] : houses) {
    CachedHouse h;
    h.ah = key;
    h.time = time;
    h.count = 1;
    h.items = ";190395:100:3:1:110:105;";
    cache.houses.emplace(key, h);
  }
  return cache;
}

// The community snapshot replaces the player's own scan only when it is at least 3600 s newer and
// less than three days old; otherwise the row shows the own scan's time and is marked as mine.
TEST(PriceRows, OwnScanOrCommunitySnapshot) {
  struct Case {
    const char* what;
    std::int64_t t;                 // community snapshot
    std::optional<std::int64_t> v;  // own scan
    std::int64_t now;
    std::int64_t time;
    bool mine;
  };
  // With the snapshot at NOW - 1000, an own scan at NOW - 4599 is 3599 s older and stays, while
  // one at NOW - 4600 is 3600 s older and gives way. A snapshot exactly 259200 s old is already
  // too old, even though it is 7200 s newer than the own scan.
  const Case cases[] = {
      {"snapshot 600 s newer than the own scan", NOW - 1000, NOW - 1600, NOW, NOW - 1600, true},
      {"snapshot 3599 s newer", NOW - 1000, NOW - 4599, NOW, NOW - 4599, true},
      {"snapshot 3600 s newer", NOW - 1000, NOW - 4600, NOW, NOW - 1000, false},
      {"snapshot 2 h newer, one day old", NOW - 86400, NOW - 86400 - 7200, NOW, NOW - 86400, false},
      {"snapshot 2 h newer, exactly three days old", NOW - 259200, NOW - 259200 - 7200, NOW, NOW - 259200 - 7200, true},
      {"own scan newer than the snapshot", NOW - 5000, NOW - 10, NOW, NOW - 10, true},
      {"no own scan", NOW - 5000, std::nullopt, NOW, NOW - 5000, false},
      // Extremes where the differences leave the 64-bit range.
      {"latest snapshot, earliest own scan", MAX, MIN, NOW, MAX, false},
      {"earliest snapshot, latest own scan", MIN, MAX, NOW, MAX, true},
      {"snapshot dated far before the clock", 0, MIN, MAX, MIN, true},
      {"latest snapshot, earliest clock", MAX, MAX - 7200, MIN, MAX, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PriceCache cache = cache_with({{"gm1-Horde", c.t}});
    HouseTimes own;
    // A house without an own scan has no entry at all, which is not the same as a scan at time 0.
    if (c.v) own["gm1-Horde"] = *c.v;
    const std::vector<std::string> asked = {"gm1-Horde"};
    const auto rows = price_house_rows(cache, "_retail_", "eu", asked, own, c.now);
    ASSERT_EQ(rows.size(), 1u);
    // The count stays the cached one even in rows that show the time of the own scan.
    EXPECT_EQ(rows[0], (PriceHouse{"gm1-Horde", c.time, 1, c.mine}));
  }
}

// gm9-Horde is cached but not asked for, and gm4-Horde is asked for but not cached, so neither
// gets a row. The two houses at 500 are ordered by key. These snapshots are far older than three
// days against NOW and still appear, because there is no own scan to show in their place.
TEST(PriceRows, SortedNewestFirstOnlyAskedHousesOfThisInstallation) {
  const PriceCache cache =
      cache_with({{"gm1-Horde", 300}, {"gm2-Horde", 500}, {"gm1-Alliance", 500}, {"gm9-Horde", 900}});
  const std::vector<std::string> asked = {"gm1-Horde", "gm2-Horde", "gm1-Alliance", "gm4-Horde"};
  const auto rows = price_house_rows(cache, "_retail_", "eu", asked, {}, NOW);
  EXPECT_EQ(rows, (std::vector<PriceHouse>{
                      {"gm1-Alliance", 500, 1, false}, {"gm2-Horde", 500, 1, false}, {"gm1-Horde", 300, 1, false}}));
  EXPECT_TRUE(price_house_rows(cache, "_classic_", "eu", asked, {}, NOW).empty());
  EXPECT_TRUE(price_house_rows(cache, "_retail_", "us", asked, {}, NOW).empty());
}

TEST(PriceText, TableOfTheAskedHousesOrNothing) {
  const PriceCache cache = cache_with({{"gm1-Horde", 300}, {"gm2-Horde", 500}});
  const std::vector<std::string> asked = {"gm2-Horde", "gm1-Horde"};
  const auto text = price_text(cache, "_retail_", "eu", asked, NOW);
  ASSERT_TRUE(text);
  const auto houses = cache.houses_for("_retail_", "eu", asked);
  // Comparing with build_prices_lua itself checks which houses and values are passed on, not the
  // format. The search on the next line makes sure that the text really holds a house.
  EXPECT_EQ(*text, build_prices_lua(std::string("eu"), NOW, houses));
  EXPECT_NE(text->find("gm2-Horde"), std::string::npos);

  const std::vector<std::string> none = {"gm7-Horde"};
  // When none of the asked houses is cached there is no text at all, rather than an empty table.
  EXPECT_FALSE(price_text(cache, "_retail_", "eu", none, NOW));
}

// Builds a server answer with one valid six-number item row per house, since a house without a
// valid item row is not taken into the cache. The etag is derived from the key, so a test can tell
// which row reached which house.
json price_answer(std::initializer_list<std::pair<const char*, std::int64_t>> houses) {
  json rows = json::array();
  for (const auto& [key, time] : houses) {
    rows.push_back({{"ah", key},
                    {"time", time},
                    {"etag", std::string("e-") + key},
                    {"items", json::array({json::array({190395, 120, 4, 2, 130, 125})})}});
  }
  return json{{"houses", rows}};
}

TEST(FetchPrices, QueryFromSightingsAndCache) {
  HouseSightings s;
  s.seen = {{"gm1-Horde", 10}, {"gm2-Horde", 20}};
  // Both new snapshots will count as saved: this scan at 5 is far more than 3600 s older than the
  // one at NOW - 100, and gm2-Horde has no own scan.
  s.latest_scan = {{"gm1-Horde", 5}};
  PriceCache cache = cache_with({{"gm1-Horde", 300}});
  // Only gm1-Horde has an etag, so the query must carry that one alone although it asks for two
  // houses.
  cache.houses["gm1-Horde"].etag = "abc";
  cache.savedPending = 3;

  ScriptedApi api;
  api.prices = [](const PricesQuery&) {
    return ApiResult<std::optional<json>>(price_answer({{"gm1-Horde", NOW - 100}, {"gm2-Horde", NOW - 200}}));
  };
  const Install install{"_retail_", "/nowhere", std::nullopt};
  auto asked = fetch_prices(api, "tok", install, std::string("eu"), s, cache, NOW);
  ASSERT_TRUE(asked) << asked.error().fmt();
  EXPECT_EQ(*asked, (std::vector<std::string>{"gm2-Horde", "gm1-Horde"}));

  ASSERT_EQ(api.calls.size(), 1u);
  const PricesQuery& q = *api.calls[0].query;
  EXPECT_EQ(api.calls[0].token, "tok");
  EXPECT_EQ(q.houses, (std::vector<std::string>{"gm2-Horde", "gm1-Horde"}));
  EXPECT_EQ(q.etags, (std::vector<std::string>{"abc"}));
  EXPECT_EQ(q.region, "eu");
  // History is asked for a single house, the one seen last: gm2-Horde at 20 comes before gm1-Horde
  // at 10.
  EXPECT_EQ(q.history, "gm2-Horde");
  EXPECT_EQ(q.saved, 3u);

  EXPECT_EQ(cache.attemptedAt, NOW);
  // The three reported are gone; the two fresh snapshots are counted for the next request.
  EXPECT_EQ(cache.savedPending, 2u);
  ASSERT_EQ(cache.houses.size(), 2u);
  EXPECT_EQ(cache.houses.at("gm2-Horde").time, NOW - 200);
  EXPECT_EQ(cache.houses.at("gm2-Horde").etag, "e-gm2-Horde");
}

// The history house is chosen from sightings, so houses known only from scans are asked for
// without one. No answer is scripted here, because only the recorded query matters.
TEST(FetchPrices, NoHistoryWithoutSightings) {
  HouseSightings s;
  s.scan_houses = {"gm1-Horde", "gm1-Alliance"};
  PriceCache cache;
  ScriptedApi api;
  const Install install{"_retail_", "/nowhere", std::nullopt};
  ASSERT_TRUE(fetch_prices(api, "tok", install, std::nullopt, s, cache, NOW));
  const PricesQuery& q = *api.calls[0].query;
  EXPECT_EQ(q.houses, (std::vector<std::string>{"gm1-Alliance", "gm1-Horde"}));
  EXPECT_EQ(q.history, std::nullopt);
  EXPECT_EQ(q.region, std::nullopt);
  EXPECT_TRUE(q.etags.empty());
}

// The attempt time moves even on failure, so the 600 s and 900 s limits also hold back requests to
// a failing server. Of the two 403 answers only the one with "blocked" empties the cache; the
// status alone is not enough.
TEST(FetchPrices, FailuresKeepTheCacheButMoveTheAttempt) {
  struct Case {
    const char* what;
    ApiError error;
    bool houses_kept;
  };
  const Case cases[] = {
      {"rate limit", ApiError::RateLimited{}, true},
      {"server failure", ApiError::ServerFailed{502}, true},
      {"blocked", ApiError::Unexpected{403, "blocked"}, false},
      {"other 403", ApiError::Unexpected{403, "nope"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HouseSightings s;
    s.seen = {{"gm1-Horde", 10}};
    PriceCache cache = cache_with({{"gm1-Horde", 300}});
    cache.savedPending = 4;
    cache.attemptedAt = 17;
    ScriptedApi api;
    api.prices = [&](const PricesQuery&) { return ApiResult<std::optional<json>>(std::unexpected(c.error)); };
    const Install install{"_retail_", "/nowhere", std::nullopt};
    auto r = fetch_prices(api, "tok", install, std::string("eu"), s, cache, NOW);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(cache.attemptedAt, NOW);
    // The four were not accepted by the server, so they stay pending for the next request.
    EXPECT_EQ(cache.savedPending, 4u);
    EXPECT_EQ(cache.houses.size(), c.houses_kept ? 1u : 0u);
  }
}

TEST(FetchPrices, NotModifiedKeepsTheAskedHouses) {
  HouseSightings s;
  s.seen = {{"gm1-Horde", 10}};
  PriceCache cache = cache_with({{"gm1-Horde", 300}, {"gm2-Horde", 400}});
  cache.savedPending = 2;
  // The cached snapshot at 300 is already marked as counted. Without this entry it would be
  // counted again after the two pending were reported, and savedPending would end at 1 instead of
  // 0.
  cache.savedCounted = {{"gm1-Horde", 300}};
  ScriptedApi api;
  // A successful result without a body stands for "not modified": the asked gm1-Horde stays as it
  // was, and gm2-Horde, which was not asked for, is dropped.
  api.prices = [](const PricesQuery&) { return ApiResult<std::optional<json>>(std::nullopt); };
  const Install install{"_retail_", "/nowhere", std::nullopt};
  ASSERT_TRUE(fetch_prices(api, "tok", install, std::string("eu"), s, cache, NOW));
  EXPECT_EQ(cache.savedPending, 0u);
  ASSERT_EQ(cache.houses.size(), 1u);
  EXPECT_EQ(cache.houses.at("gm1-Horde").time, 300);
}

class RefreshPrices : public ::testing::Test {
 protected:
  // The own scan is 49900 s older than the snapshot at NOW - 100 that the tests answer with, so
  // the community price wins and the rows are not marked as mine. The "old = true" table lets a
  // test see whether the price table was replaced, kept or removed.
  void SetUp() override {
    game.set_account("A1", AccountData{.scans = {{"gm1-Horde", NOW - 50000}}, .seen = {{"gm1-Horde", NOW - 10}}});
    const auto written =
        write_data_addon(game.install_path(), std::string("## Interface: 110005"),
                         json{{"v", 1}, {"farms", json::array()}}, 0, "QuillhavenPrices = {\n  old = true,\n}\n");
    ASSERT_TRUE(written.written());
  }
  std::string data_lua() const { return testing::read_text(game.data_lua()); }

  GameFolder game;
  ScriptedApi api;
  PriceCache cache;
};

TEST_F(RefreshPrices, SuccessRewritesOnlyThePriceTable) {
  api.prices = [](const PricesQuery&) {
    return ApiResult<std::optional<json>>(price_answer({{"gm1-Horde", NOW - 100}}));
  };
  const std::string before = data_lua();
  auto rows = refresh_prices(api, "tok", game.install(), game.accounts(), cache, NOW);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, (std::vector<PriceHouse>{{"gm1-Horde", NOW - 100, 1, false}}));
  // refresh_prices is given no region, so it has to arrive at "eu" by itself.
  EXPECT_EQ(api.calls[0].query->region, "eu");
  EXPECT_EQ(api.calls[0].query->history, "gm1-Horde");

  const std::string after = data_lua();
  const auto marker = before.find("QuillhavenPrices = {");
  ASSERT_NE(marker, std::string::npos);
  // All that stands before the price table must stay byte for byte the same, as the refresh may
  // replace that table and nothing ahead of it.
  EXPECT_EQ(after.substr(0, marker), before.substr(0, marker));
  EXPECT_EQ(after.find("old = true"), std::string::npos);
  EXPECT_NE(after.find("gm1-Horde"), std::string::npos);
}

TEST_F(RefreshPrices, FailureTexts) {
  struct Case {
    ApiError error;
    std::string text;
    bool table_removed;
  };
  const Case cases[] = {
      {ApiError::RateLimited{}, "límite de peticiones de precios por hora", false},
      {ApiError::Unexpected{403, "blocked"}, "la cuenta no recibe precios de la comunidad (bloqueada)", true},
      {ApiError::ServerFailed{503}, "el servidor ha fallado (503)", false},
      {ApiError::Unlinked{}, "el dispositivo ya no está enlazado", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Writes Data.lua anew for each case. The blocked case removes the price table, and without
    // this the server failure after it would find no table and look as if it had removed one.
    SetUp();
    api.prices = [&](const PricesQuery&) { return ApiResult<std::optional<json>>(std::unexpected(c.error)); };
    auto r = refresh_prices(api, "tok", game.install(), game.accounts(), cache, NOW);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
    const std::string text = data_lua();
    EXPECT_EQ(text.find("QuillhavenPrices") == std::string::npos, c.table_removed);
    EXPECT_NE(text.find("QuillhavenCommunity"), std::string::npos);
  }
}

TEST_F(RefreshPrices, AFailedWriteIsTheResult) {
  // A folder where the temporary sibling of Data.lua would go: the rewrite cannot be made.
  std::filesystem::create_directories(game.data_lua().parent_path() / "Data.tmp" / "blocker");
  const std::string before = data_lua();
  // Both ways of changing the file are tried, replacing the table after an answer and removing it
  // after a block. In the blocked round the write error is returned in place of the text about the
  // blocked account.
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "blocked" : "prices");
    // The return type is spelled out because the two returns have different types, from which a
    // lambda cannot deduce one.
    api.prices = [blocked](const PricesQuery&) -> ApiResult<std::optional<json>> {
      if (blocked) return std::unexpected(ApiError::Unexpected{403, "blocked"});
      return price_answer({{"gm1-Horde", NOW - 100}});
    };
    auto r = refresh_prices(api, "tok", game.install(), game.accounts(), cache, NOW);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().ends_with(")")) << r.error();  // the system's text with its code
    EXPECT_NE(r.error().find("(os error "), std::string::npos) << r.error();
    EXPECT_EQ(data_lua(), before);
  }
}

// A missing Data.lua is no failure: the rows are still returned, but the refresh does not create
// the file.
TEST_F(RefreshPrices, WithoutDataLuaNothingIsWritten) {
  std::filesystem::remove(game.data_lua());
  api.prices = [](const PricesQuery&) {
    return ApiResult<std::optional<json>>(price_answer({{"gm1-Horde", NOW - 100}}));
  };
  auto rows = refresh_prices(api, "tok", game.install(), game.accounts(), cache, NOW);
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(rows->size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(game.data_lua()));
}

}  // namespace
}  // namespace qh
