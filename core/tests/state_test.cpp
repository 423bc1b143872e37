/*
 * Checks the stored State: its exact JSON form, how it is loaded and saved, the queries on it and
 * its pruning. sample_state() and sample_text describe the same value, and several tests edit that
 * text and compare the loaded result with an adjusted copy of the value. A known member of the
 * wrong type or range makes the whole file load as an empty State, whereas unknown members are
 * skipped and a misfiled house is dropped alone. The query and prune tests work in memory, with
 * times given as arguments, so they do not depend on the clock.
 */
#include "state.hpp"

#include <gtest/gtest.h>

#include "scratch_dir.hpp"
#include "text.hpp"

namespace qh {
namespace {

using testing::read_text;
using testing::ScratchDir;
using testing::write_text;

// No top-level, prices or house member is left at the value it has in an empty State, so one lost
// in saving or loading breaks the comparison.
State sample_state() {
  State s;
  // Given out of order on purpose to no effect: the text lists "s-1" before "s-2". An account
  // without sessions is kept as an empty object.
  s.accounts["_retail_/ACC1"] = {{"s-2", 1700000100}, {"s-1", 1700000000}};
  s.accounts["_retail_/ACC2"] = {};
  s.uploaded_by_day = {{19700, 3}, {-1, 1}};
  s.scans = {{"_retail_/ACC1/gm1-Alliance", 1700000500}};
  s.prices.version = "_retail_";
  s.prices.region = "eu";
  CachedHouse h;
  h.ah = "gm1-Horde";
  h.time = 1700000000;
  h.total = 12;
  h.etag = "abc";
  h.count = 1;
  h.items = ";2589:1500:320:12:1650:1710;";
  h.ladder = ";2589=1500,20;";
  // The key must repeat h.ah, since loading drops a house whose key and "ah" differ and the round
  // trip would then fail.
  s.prices.houses["gm1-Horde"] = h;
  s.prices.fetchedAt = 1700000001;
  s.prices.attemptedAt = 1700000002;
  s.prices.savedPending = 2;
  s.prices.savedCounted = {{"gm1-Horde", 1700000000}};
  s.gold = {{"_retail_/ACC1/Ann-Realm/2023-11-14", "0123456789abcdef"}};
  s.gold_deleted = true;
  return s;
}

// Compared byte for byte, including indent and order. Day numbers become string keys, so day -1 is
// written as "-1".
constexpr std::string_view sample_text = R"({
  "accounts": {
    "_retail_/ACC1": {
      "s-1": 1700000000,
      "s-2": 1700000100
    },
    "_retail_/ACC2": {}
  },
  "uploaded_by_day": {
    "-1": 1,
    "19700": 3
  },
  "scans": {
    "_retail_/ACC1/gm1-Alliance": 1700000500
  },
  "prices": {
    "version": "_retail_",
    "region": "eu",
    "houses": {
      "gm1-Horde": {
        "ah": "gm1-Horde",
        "time": 1700000000,
        "total": 12,
        "etag": "abc",
        "count": 1,
        "items": ";2589:1500:320:12:1650:1710;",
        "ladder": ";2589=1500,20;"
      }
    },
    "fetchedAt": 1700000001,
    "attemptedAt": 1700000002,
    "savedPending": 2,
    "savedCounted": {
      "gm1-Horde": 1700000000
    }
  },
  "gold": {
    "_retail_/ACC1/Ann-Realm/2023-11-14": "0123456789abcdef"
  },
  "gold_deleted": true
})";

// An empty state still writes its members rather than leaving them out, with the unset region as
// null.
constexpr std::string_view empty_text = R"({
  "accounts": {},
  "uploaded_by_day": {},
  "scans": {},
  "prices": {
    "version": "",
    "region": null,
    "houses": {},
    "fetchedAt": 0,
    "attemptedAt": 0,
    "savedPending": 0,
    "savedCounted": {}
  },
  "gold": {},
  "gold_deleted": false
})";

TEST(StateFile, GoldenTexts) {
  EXPECT_EQ(state_to_json(sample_state()), sample_text);
  EXPECT_EQ(state_to_json(State{}), empty_text);
}

TEST(StateFile, RoundTripsThroughTheFile) {
  ScratchDir dir;
  const auto path = dir / "data" / "deeper" / "state.json";  // missing folders are created
  ASSERT_TRUE(save_state(sample_state(), path));
  EXPECT_EQ(read_text(path), sample_text);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "deeper" / "state.json.tmp"));
  EXPECT_EQ(load_state(path), sample_state());
  // Members in any order and layout, extra members skipped (and dropped by the next save).
  write_text(path, R"({"gold_deleted":true,"extra":{"x":[1,2]},"accounts":{"a":{"s":-9223372036854775808}},
                      "uploaded_by_day":{"-19":18446744073709551615}})");
  State loaded = load_state(path);
  EXPECT_TRUE(loaded.gold_deleted);
  EXPECT_EQ(loaded.accounts.at("a").at("s"), INT64_MIN);
  // This is 2^64 - 1. Read by way of a double it would round up to 2^64, so the counter has to be
  // parsed as an integer.
  EXPECT_EQ(loaded.uploaded_by_day.at(-19), UINT64_MAX);
  ASSERT_TRUE(save_state(loaded, path));
  EXPECT_EQ(read_text(path).find("extra"), std::string::npos);
}

TEST(StateFile, InvalidFilesLoadAsTheEmptyState) {
  ScratchDir dir;
  const auto path = dir / "state.json";
  EXPECT_EQ(load_state(path), State{});  // absent
  // Where a text also holds a good "gold_deleted": true, a loader that kept the valid parts would
  // return a state unequal to State{}. The long numbers sit just past a limit: 9223372036854775808
  // is 2^63, one above the largest signed value, and 18446744073709551616 is 2^64, one above the
  // largest unsigned one.
  const std::string_view invalid[] = {
      "",
      "not json",
      R"({"gold_deleted": true} x)",
      R"({"gold_deleted": true}{})",
      R"([{}])",
      R"(null)",
      R"({"accounts": {}, "accounts": {}, "gold_deleted": true})",
      R"({"accounts": {"a": {"s": 1.5}}, "gold_deleted": true})",
      R"({"accounts": {"a": {"s": 9223372036854775808}}, "gold_deleted": true})",
      R"({"accounts": {"a": null}, "gold_deleted": true})",
      R"({"accounts": null, "gold_deleted": true})",
      R"({"uploaded_by_day": {"5": -1}, "gold_deleted": true})",
      R"({"uploaded_by_day": {"5": 1.0}, "gold_deleted": true})",
      R"({"uploaded_by_day": {"5": 18446744073709551616}, "gold_deleted": true})",
      R"({"uploaded_by_day": {"x": 1}, "gold_deleted": true})",
      R"({"uploaded_by_day": {"": 1}, "gold_deleted": true})",
      R"({"uploaded_by_day": {"+5": 1}, "gold_deleted": true})",
      R"({"uploaded_by_day": {"5 ": 1}, "gold_deleted": true})",
      R"({"uploaded_by_day": {"9223372036854775808": 1}, "gold_deleted": true})",
      // Each day has one text: no leading zero, no "-0".
      R"({"uploaded_by_day": {"005": 1}, "gold_deleted": true})",
      R"({"uploaded_by_day": {"5": 1, "005": 2}, "gold_deleted": true})",
      R"({"uploaded_by_day": {"-0": 1}, "gold_deleted": true})",
      R"({"uploaded_by_day": {"-05": 1}, "gold_deleted": true})",
      R"({"scans": {"k": "1"}, "gold_deleted": true})",
      R"({"gold": {"k": 5}, "gold_deleted": true})",
      R"({"gold_deleted": null})",
      R"({"gold_deleted": 1})",
      R"({"prices": {"savedPending": -1}, "gold_deleted": true})",
      R"({"prices": null, "gold_deleted": true})",
      R"({"gold_deleted": true, "gold_deleted": true})",
      // Known members are held to their types whatever an unknown one may hold.
      R"({"accounts": {"a\ud800": {}}, "gold_deleted": true})",
      R"({"accounts": {"a": {"s": 1e400}}, "gold_deleted": true})",
      R"({"uploaded_by_day": {"5": 1000000000000000000000000}, "gold_deleted": true})",
      R"({"gold": {"k": "\udc00"}, "gold_deleted": true})",
      R"({"prices": {"version": "\ud800"}, "gold_deleted": true})",
      R"({"prices": {"houses": {"gm1-Horde\ud800": {}}}, "gold_deleted": true})",
      R"({"prices": {"houses": {"gm1-Horde": {"ah": "gm1-Horde", "time": 1e400, "total": 0, "count": 1,
                     "items": ";1:1:0:0:0:0;"}}}, "gold_deleted": true})",
      R"({"prices": {"houses": {"gm1-Horde": {"ah": "gm1-Horde", "time": 2, "total": -5, "count": 1,
                     "items": ";1:1:0:0:0:0;"}}}, "gold_deleted": true})",
  };
  for (std::string_view text : invalid) {
    write_text(path, std::string(text));
    EXPECT_EQ(load_state(path), State{}) << text;
    EXPECT_EQ(read_text(path), text) << "the file is left alone";
  }
  // Repeated keys inside "scans" and repeated unknown members are accepted, unlike a repeated
  // "accounts" or "gold_deleted". "0", "-7" and "10" are day keys in their one allowed form.
  const std::pair<std::string_view, bool> valid[] = {
      {R"({"gold_deleted": true})", true},
      {R"({"scans": {"k": 1, "k": 2}, "gold_deleted": true, "junk": null, "junk": 1})", true},
      {R"({"uploaded_by_day": {"0": 1, "-7": 2, "10": 3}, "gold_deleted": true})", true},
  };
  for (auto [text, deleted] : valid) {
    write_text(path, std::string(text));
    EXPECT_EQ(load_state(path).gold_deleted, deleted) << text;
  }
  write_text(path, R"({"scans": {"k": 1, "k": 2}})");
  // Of two entries with the same key, the later one wins.
  EXPECT_EQ(load_state(path).scans.at("k"), 2);
}

// Valid JSON that no field could hold, at each level where members of other names are skipped.
TEST(StateFile, UnknownMembersAreSkippedWhateverTheyHold) {
  ScratchDir dir;
  const auto path = dir / "state.json";
  const std::string values[] = {"1e400", "-" + std::string(400, '1'), R"("\ud800")", R"({"\udc00": [-1E400]})"};
  for (const std::string& value : values) {
    std::string text(sample_text);
    // Gives one member with its trailing comma, so it can be put in front of an existing member
    // and the text stays valid JSON.
    const auto member = [&](std::string_view name) { return "\"" + std::string(name) + "\": " + value + ",\n"; };
    // Each search stops at the first match, which places the three unknown members at the top
    // level, inside "prices" and inside the house.
    text.insert(text.find("\"accounts\""), member("future"));
    text.insert(text.find("\"version\""), member("\\ud800"));
    text.insert(text.find("\"ah\""), member("future"));
    write_text(path, text);
    EXPECT_EQ(load_state(path), sample_state()) << value;
  }
}

// A house filed under another house's key is dropped; the file's other records stay.
TEST(StateFile, HousesUnderAnotherHousesKeyAreDroppedOnReading) {
  ScratchDir dir;
  const auto path = dir / "state.json";
  std::string text(sample_text);
  // The line break and spaces must match sample_text exactly. Otherwise find returns npos and
  // replace throws std::out_of_range.
  const std::string_view right = R"("gm1-Horde": {
        "ah": "gm1-Horde",)";
  text.replace(text.find(right), right.size(), R"("gm1-Horde": {
        "ah": "gm2-Horde",)");
  write_text(path, text);
  State expected = sample_state();
  // Only the house goes; the entry for "gm1-Horde" in savedCounted stays.
  expected.prices.houses.clear();
  EXPECT_EQ(load_state(path), expected);

  // Renaming the key as well makes it agree with "ah" again, so the house is kept. The brace in
  // the pattern keeps the search from matching the savedCounted entry, whose value is a number.
  const std::string_view key = R"("gm1-Horde": {)";
  text.replace(text.find(key), key.size(), R"("gm2-Horde": {)");
  write_text(path, text);
  expected.prices.houses["gm2-Horde"] = sample_state().prices.houses.at("gm1-Horde");
  expected.prices.houses["gm2-Horde"].ah = "gm2-Horde";
  EXPECT_EQ(load_state(path), expected);
}

TEST(StateFile, FailedSaveKeepsTheOldFile) {
  ScratchDir dir;
  const auto path = dir / "state.json";
  ASSERT_TRUE(save_state(sample_state(), path));
  // A folder in the temporary file's place makes the write fail.
  std::filesystem::create_directories(dir / "state.json.tmp" / "x");
  EXPECT_FALSE(save_state(State{}, path));
  // The failed save must not have touched the previous content.
  EXPECT_EQ(read_text(path), sample_text);
  // A file in the data folder's place makes the folder creation fail.
  write_text(dir / "blocker", "");
  EXPECT_FALSE(save_state(State{}, dir / "blocker" / "state.json"));
}

TEST(StateQueries, SessionsScansAndCounts) {
  State s;
  EXPECT_FALSE(s.has_session("a/b", "s1"));
  EXPECT_EQ(s.last_scan(), std::nullopt);
  s.record_session("a/b", "s1", 100);
  // Recording a known session again overwrites its start, even with an earlier time: 50 replaces
  // 100. The total counts sessions, not calls, hence 2 after three calls.
  s.record_session("a/b", "s1", 50);
  s.record_session("a/c", "s2", 70);
  EXPECT_TRUE(s.has_session("a/b", "s1"));
  EXPECT_FALSE(s.has_session("a/c", "s1"));
  EXPECT_EQ(s.accounts.at("a/b").at("s1"), 50);
  EXPECT_EQ(s.uploaded_total(), 2u);

  // A scan's key is the account, a slash and the house: "a/b" and "gm1-Horde" give
  // "a/b/gm1-Horde". A scan counts as sent when its time is not later than the recorded one, so
  // 499 and 500 do and 501 does not.
  s.scans = {{"a/b/gm1-Horde", 500}, {"a/b/gm2-Horde", -7}};
  EXPECT_TRUE(s.scan_already_sent("a/b", "gm1-Horde", 500));
  EXPECT_TRUE(s.scan_already_sent("a/b", "gm1-Horde", 499));
  EXPECT_FALSE(s.scan_already_sent("a/b", "gm1-Horde", 501));
  EXPECT_FALSE(s.scan_already_sent("a/c", "gm1-Horde", 1));
  EXPECT_EQ(s.last_scan(), 500);
  // With only a negative time recorded, the answer is -7; a maximum that started from 0 would get
  // this wrong.
  s.scans = {{"x", -7}};
  EXPECT_EQ(s.last_scan(), -7);

  // Seconds are turned into days by rounding down: 86399 is day 0, 86400 is day 1 and -1 is day
  // -1. Plain integer division would put -1 in day 0 and answer 4. A day without an entry counts
  // as 0.
  s.uploaded_by_day = {{0, 4}, {1, 9}, {-1, 2}};
  EXPECT_EQ(s.uploaded_today(86399), 4u);
  EXPECT_EQ(s.uploaded_today(86400), 9u);
  EXPECT_EQ(s.uploaded_today(-1), 2u);
  EXPECT_EQ(s.uploaded_today(86400 * 5), 0u);
}

TEST(StatePrune, Boundaries) {
  const std::int64_t now = 1700000000;  // 2023-11-14T22:13:20Z, day 19675
  State s;
  // 31536000 seconds are 365 days. A session exactly that old stays, one second older goes, and
  // one from the future stays.
  s.accounts["a"] = {{"keep", now - 31536000}, {"drop", now - 31536001}, {"future", now + 5}};
  // The account loses its only session but remains, with an empty map.
  s.accounts["b"] = {{"drop", 0}};
  const std::int64_t d = day_index(now);
  // Today and the 29 days before it are kept, so d - 30 is the first day to go. Days ahead of the
  // clock stay.
  s.uploaded_by_day = {{d - 30, 1}, {d - 29, 2}, {d, 3}, {d + 4, 4}};
  // now - 130 days is 2023-07-07.
  s.gold = {{"a/c/2023-07-07", "k"}, {"a/c/2023-07-06", "d"}, {"a/c/2023-07-06x", "d"},
            {"2023-07-08", "k"},     {"a/c/zz", "k"},         {"a/c/1999", "d"}};
  s.scans = {{"old", 1}};
  s.gold_deleted = true;
  s.prune(now);
  EXPECT_EQ(s.accounts.at("a"), (SessionStarts{{"future", now + 5}, {"keep", now - 31536000}}));
  EXPECT_TRUE(s.accounts.at("b").empty());
  EXPECT_EQ(s.uploaded_by_day, (std::map<std::int64_t, std::uint64_t>{{d - 29, 2}, {d, 3}, {d + 4, 4}}));
  std::vector<std::string> gold;
  for (const auto& [k, v] : s.gold) gold.push_back(k);
  // The part after the last slash sorts as text against "2023-07-07": "2023-07-06x" and "1999"
  // come before it and go, while "zz" comes after it and stays although it is no date. A key
  // without a slash is judged whole.
  EXPECT_EQ(gold, (std::vector<std::string>{"2023-07-08", "a/c/2023-07-07", "a/c/zz"}));
  // Scans and the gold_deleted flag are not subject to pruning, however old the scan.
  EXPECT_EQ(s.scans.size(), 1u);
  EXPECT_TRUE(s.gold_deleted);

  // Extreme clocks neither overflow nor drop what they should keep.
  State e;
  e.accounts["a"] = {{"s", INT64_MIN}};
  e.gold = {{"a/0000-01-01", "x"}};
  // Here now - 31536000 does not fit in 64 bits. The session is as old as the clock itself and
  // must stay.
  e.prune(INT64_MIN);
  EXPECT_EQ(e.accounts.at("a").size(), 1u);
  // Now the session's age, INT64_MAX - INT64_MIN, is what does not fit, yet the session has to be
  // recognised as old.
  e.prune(INT64_MAX);
  EXPECT_TRUE(e.accounts.at("a").empty());
}

TEST(StatePrune, CalendarDates) {
  // Days count from 1970-01-01. Day 59 is 31 + 28 days on, as 1970 is no leap year; 2000 and year
  // 0 are leap years, so both have a 29 February. Years are padded to four digits, which lets
  // dates sort correctly as text.
  const std::pair<std::int64_t, std::string_view> cases[] = {
      {0, "1970-01-01"},    {-1, "1969-12-31"},   {59, "1970-03-01"},   {11016, "2000-02-29"},
      {19675, "2023-11-14"}, {-719468, "0000-03-01"}, {-719469, "0000-02-29"}, {2932896, "9999-12-31"},
  };
  for (auto [day, date] : cases) EXPECT_EQ(date_of_day(day), date) << day;
}

}  // namespace
}  // namespace qh
