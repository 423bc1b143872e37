/*
 * Checks how gold records travel from parsed Lua saved variables to upload JSON. read_gold_book
 * yields characters with their days, gold_day_hash condenses a day together with its character
 * into 16 hex digits, and that hash is compared with the one stored in State under label,
 * character key and date. Days whose hash differs are what changed_gold_days returns and
 * gold_upload_chars writes out. A separate FNV-1a in the test recomputes the hash from literal
 * JSON text, so both the text and the arithmetic are pinned.
 */
#include "gold.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lua_build.hpp"
#include "savedvars.hpp"
#include "scratch_dir.hpp"
#include "state.hpp"

namespace qh {
namespace {

using namespace lua_build;

using nlohmann::json;
using testing::read_json_file;

// FNV-1a in 64 bits: each byte is xored in before the multiplication, which wraps modulo 2^64. The
// loop variable has to be unsigned, as a plain char holding a byte such as 0xC3 could be
// sign-extended and change the upper bits too. %016llx keeps leading zeros, so out needs 16 digits
// and a terminator.
std::string fnv1a_hex(std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) h = (h ^ c) * 0x100000001b3ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

// The pointers lead into c.days, so they hold only while c lives and its days are neither added to
// nor removed.
std::vector<const GoldDay*> all_days(const GoldCharacter& c) {
  std::vector<const GoldDay*> days;
  for (const auto& d : c.days) days.push_back(&d);
  return days;
}

// The hashes sit in a list beside the character, in the order of its days, because the upload
// object itself does not carry them.
json book_json(const std::expected<std::vector<GoldCharacter>, GoldNewerFormat>& book) {
  if (!book) return json{{"newer", book.error().version}};
  json out = json::array();
  for (const auto& c : *book) {
    json hashes = json::array();
    for (const auto& d : c.days) hashes.push_back(gold_day_hash(c, d));
    out.push_back({{"char", json::parse(gold_char_json(c, all_days(c)))}, {"hashes", hashes}});
  }
  return out;
}

TEST(GoldBook, FixturesGiveTheirGoldenCharacters) {
  for (const char* name : {"book", "newer"}) {
    const std::string base = std::string(QH_TEST_DATA) + "/gold/" + name;
    auto parsed = read_saved_variables(base + ".lua");
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().display();
    EXPECT_EQ(book_json(read_gold_book(*parsed)).dump(), read_json_file(base + ".json").dump()) << name;
  }
}

TEST(GoldBook, VersionAndMissingParts) {
  struct Case {
    const char* lua;
    std::optional<std::int64_t> newer;
    std::size_t characters = 0;
  };
  const char* chars = "chars = { a = { name = 'Ana' } }";
  // The cases below keep only the c_str() pointers, so these strings need to outlive the loop;
  // temporaries inside the case table would leave the pointers dangling.
  const std::string with_v[] = {
      std::string("QuillhavenDB = { goldBook = { v = 2, ") + chars + " } }",
      std::string("QuillhavenDB = { goldBook = { v = 1, ") + chars + " } }",
      std::string("QuillhavenDB = { goldBook = { ") + chars + " } }",
      std::string("QuillhavenDB = { goldBook = { v = 2.5, ") + chars + " } }",
      std::string("QuillhavenDB = { goldBook = { v = '3', ") + chars + " } }",
      std::string("QuillhavenDB = { goldBook = { v = -1, ") + chars + " } }",
      std::string("QuillhavenDB = { goldBook = { v = 9, v = 1, ") + chars + " } }",
  };
  // A whole v of 2 or more is refused as newer, even without any chars, as v = 4 shows. A missing
  // v, 2.5, the text '3' and -1 do not stop the reading, and of v = 9, v = 1 the last one counts.
  // Where the book or its chars is not a table, the result is a success with no characters, not an
  // error.
  const Case cases[] = {
      {with_v[0].c_str(), 2},
      {with_v[1].c_str(), std::nullopt, 1},
      {with_v[2].c_str(), std::nullopt, 1},
      {with_v[3].c_str(), std::nullopt, 1},
      {with_v[4].c_str(), std::nullopt, 1},
      {with_v[5].c_str(), std::nullopt, 1},
      {with_v[6].c_str(), std::nullopt, 1},
      {"QuillhavenDB = { goldBook = { v = 4 } }", 4},
      {"QuillhavenDB = { goldBook = {} }", std::nullopt},
      {"QuillhavenDB = { goldBook = 'x' }", std::nullopt},
      {"QuillhavenDB = { goldBook = { chars = 5 } }", std::nullopt},
      {"QuillhavenDB = 3", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto parsed = parse_lua_assignments(c.lua);
    ASSERT_TRUE(parsed) << c.lua;
    auto book = read_gold_book(*parsed);
    if (c.newer) {
      ASSERT_FALSE(book) << c.lua;
      EXPECT_EQ(book.error().version, *c.newer) << c.lua;
    } else {
      ASSERT_TRUE(book) << c.lua;
      EXPECT_EQ(book->size(), c.characters) << c.lua;
    }
  }
}

TEST(GoldBook, Categories) {
  struct Case {
    const char* what;
    LuaValue table;
    GoldCategories out;
  };
  // Amounts are rounded to whole numbers and count only from 1 to 1e12: 0.4 becomes 0 and is
  // dropped, 0.5 becomes 1, and 2.5 becomes 3, where rounding half to even would give 2. A dropped
  // amount does not touch an earlier one, so ah = 5, ah = 0 stays 5. Names have to match exactly:
  // bank, AH and the positional entry are ignored.
  const Case cases[] = {
      {"later zero keeps the earlier amount",
       table({named("ah", num(5)), named("ah", num(0)), named("bank", num(7))}),
       {{"ah", 5}}},
      {"later amount replaces", table({named("ah", num(5)), named("ah", num(8))}), {{"ah", 8}}},
      {"rounding",
       table({named("mail", num(0.4)), named("trainer", num(0.5)), named("taxi", num(2.5))}),
       {{"taxi", 3}, {"trainer", 1}}},
      {"range",
       table({named("loot", num(-1)), named("trade", num(1e12)), named("quest", num(1e12 + 1)),
              named("other", num(-0.0))}),
       {{"trade", 1000000000000}}},
      {"not numbers", table({named("vendor", str("3")), named("repair", table({}))}), {}},
      {"every category",
       table({named("ah", num(1)), named("mail", num(2)), named("taxi", num(3)), named("loot", num(4)),
              named("trade", num(5)), named("quest", num(6)), named("other", num(7)), named("vendor", num(8)),
              named("repair", num(9)), named("trainer", num(10)), named("AH", num(11)), at(1, num(12))}),
       {{"ah", 1},
        {"loot", 4},
        {"mail", 2},
        {"other", 7},
        {"quest", 6},
        {"repair", 9},
        {"taxi", 3},
        {"trade", 5},
        {"trainer", 10},
        {"vendor", 8}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_gold_categories(&c.table.as_table()), c.out) << c.what;
  EXPECT_TRUE(read_gold_categories(nullptr).empty());
}

GoldCharacter ana() {
  GoldCharacter c;
  c.key = "Ana-r1";
  c.name = "Ana";
  c.realmKey = "r1";
  c.level = 60;
  c.days.push_back(GoldDay{"2024-01-02", 5, {{"ah", 3}}, {}});
  return c;
}

TEST(GoldDayHash, WorkedExample) {
  const GoldCharacter c = ana();
  // The hashed text is an array of name, realm key, class and level followed by the day object;
  // position gives the meaning, so an unset class has to appear as null.
  const std::string text = R"(["Ana","r1",null,60,{"d":"2024-01-02","gold":5,"inc":{"ah":3},"out":{}}])";
  EXPECT_EQ(fnv1a_hex(text), "ccc923f88856be8f");
  EXPECT_EQ(gold_day_hash(c, c.days[0]), "ccc923f88856be8f");
}

TEST(GoldDayHash, TextEscapesOnlyWhatJsonRequires) {
  GoldCharacter c;
  c.name = "a\"\\\b\t\n\f\r\x01\x1f\x7f/\xC3\xA9";
  c.class_ = "MAGE";
  const GoldDay day{"2024-01-02", 0, {}, {{"repair", 7}, {"ah", 1}}};
  const std::string text = R"(["a\"\\\b\t\n\f\r\u0001\u001f)"
                           "\x7f/\xC3\xA9"
                           R"(",null,"MAGE",null,)"
                           R"({"d":"2024-01-02","gold":0,"inc":{},"out":{"ah":1,"repair":7}}])";
  EXPECT_EQ(gold_day_hash(c, day), fnv1a_hex(text));
}

TEST(GoldDayHash, FollowsTheDayAndTheCharacter) {
  const GoldCharacter base = ana();
  const std::string h0 = gold_day_hash(base, base.days[0]);
  EXPECT_EQ(h0.size(), 16u);
  struct Case {
    const char* what;
    void (*change)(GoldCharacter&);
  };
  const Case cases[] = {
      {"gold", [](GoldCharacter& c) { c.days[0].gold = 6; }},
      {"income", [](GoldCharacter& c) { c.days[0].inc["ah"] = 4; }},
      {"spending", [](GoldCharacter& c) { c.days[0].out["taxi"] = 1; }},
      {"date", [](GoldCharacter& c) { c.days[0].date = "2024-01-03"; }},
      {"name", [](GoldCharacter& c) { c.name = "Anna"; }},
      {"realm key", [](GoldCharacter& c) { c.realmKey.reset(); }},
      {"class", [](GoldCharacter& c) { c.class_ = "MAGE"; }},
      {"level", [](GoldCharacter& c) { c.level = 61; }},
  };
  for (const auto& c : cases) {
    // Each case changes one field of a fresh copy, so a field that dropped out of the hash is
    // named by its own failure.
    GoldCharacter changed = base;
    c.change(changed);
    EXPECT_NE(gold_day_hash(changed, changed.days[0]), h0) << c.what;
  }
  GoldCharacter other_key = base;
  other_key.key = "elsewhere";  // the key is not part of the hash; the gold day key carries it
  EXPECT_EQ(gold_day_hash(other_key, other_key.days[0]), h0);
}

TEST(GoldDayChanged, ComparesWithTheHashLastSent) {
  const GoldCharacter c = ana();
  const GoldDay& day = c.days[0];
  const std::string hash = gold_day_hash(c, day);
  struct Case {
    const char* what;
    std::map<std::string, std::string, std::less<>> gold;
    bool changed;
  };
  // An entry counts only under the exact key of label, character key and date joined by slashes,
  // and anything but the same text under that key means changed.
  const Case cases[] = {
      {"same hash", {{"Retail/ACC/Ana-r1/2024-01-02", hash}}, false},
      {"no entry", {}, true},
      {"other hash", {{"Retail/ACC/Ana-r1/2024-01-02", "0000000000000000"}}, true},
      {"upper-case hex is another text", {{"Retail/ACC/Ana-r1/2024-01-02", "CCC923F88856BE8F"}}, true},
      {"other account", {{"Classic/ACC/Ana-r1/2024-01-02", hash}}, true},
      {"other date", {{"Retail/ACC/Ana-r1/2024-01-03", hash}}, true},
  };
  for (const auto& k : cases) EXPECT_EQ(gold_day_changed("Retail/ACC", k.gold, c, day, hash), k.changed) << k.what;
}

TEST(GoldDayChanged, ChangedDaysInOrderWithTheirHashes) {
  GoldCharacter c = ana();
  c.days.push_back(GoldDay{"2024-01-03", 7, {}, {}});
  c.days.push_back(GoldDay{"2024-01-04", 8, {}, {}});
  State state;
  EXPECT_EQ(changed_gold_days(c, "Retail/ACC", state).size(), 3u);

  // The middle day gets its true hash and drops out, the last gets a wrong one and stays, and the
  // first has no entry; that leaves days 0 and 2.
  state.gold["Retail/ACC/Ana-r1/2024-01-03"] = gold_day_hash(c, c.days[1]);
  state.gold["Retail/ACC/Ana-r1/2024-01-04"] = "stale";
  auto changed = changed_gold_days(c, "Retail/ACC", state);
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[0].day, &c.days[0]);
  EXPECT_EQ(changed[0].hash, "ccc923f88856be8f");
  EXPECT_EQ(changed[1].day, &c.days[2]);
  EXPECT_EQ(changed[1].hash, gold_day_hash(c, c.days[2]));

  // Once every hash is stored nothing is left; a new level changes them all again.
  for (const auto& d : changed) state.gold["Retail/ACC/Ana-r1/" + d.day->date] = d.hash;
  EXPECT_TRUE(changed_gold_days(c, "Retail/ACC", state).empty());
  c.level = 61;
  EXPECT_EQ(changed_gold_days(c, "Retail/ACC", state).size(), 3u);
}

// changed_gold_days walks the gold map along the days; whatever the map holds around them,
// it must pick the same days as asking gold_day_changed about each one.
TEST(GoldDayChanged, ChangedDaysAgreeWithTheSingleDayCheck) {
  GoldCharacter c = ana();
  c.days.clear();
  for (const char* date : {"2024-01-01", "2024-01-02", "2024-01-09", "2024-02-01", "2024-02-02", "2024-03-01"}) {
    c.days.push_back(GoldDay{date, 1, {}, {}});
  }
  const std::string p = "Retail/ACC/Ana-r1/";
  auto hash_of = [&](std::size_t i) { return gold_day_hash(c, c.days[i]); };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> dates;  // the character's days, when not the six above
  };
  // Map order is what makes these keys awkward. Since '/' sorts before '0' and 'C', Ana-r10 and
  // the ACCC account come after all days of Ana-r1, while Ana-r0 and the AC account come before
  // them. The key cut one digit short falls just before the first day, and the one with /x added
  // just after it. The last case supplies its own days, with one date twice.
  std::vector<Case> cases = {
      {"empty map", {}, {}},
      {"every day stored", {}, {}},
      {"every other day stored", {}, {}},
      {"stale dates between the days",
       {{p + "2024-01-03", "x"},
        {p + "2024-01-04", "x"},
        {p + "2024-01-05", "x"},
        {p + "2024-01-06", "x"},
        {p + "2024-01-07", "x"},
        {p + "2024-01-08", "x"},
        {p + "2024-01-10", "x"},
        {p + "2024-01-11", "x"}},
       {}},
      {"keys of other characters and accounts around the days",
       {{"Retail/ACC/Ana-r0/2024-01-02", ""},
        {"Retail/ACC/Ana-r10/2024-01-01", ""},
        {"Retail/ACC/Ana-r1", ""},
        {"Retail/ACC/Ana-r1/", ""},
        {"Retail/ACC/Ana-r1/2024-01-01/x", ""},
        {"Retail/ACC/Ana-r1/2024-01-0", ""},
        {"Retail/AC/Ana-r1/2024-01-02", ""},
        {"Retail/ACCC/Ana-r1/2024-01-02", ""},
        {"Z", ""}},
       {}},
      {"days out of order", {}, {"2024-02-02", "2024-01-01", "2024-03-01", "2024-01-09", "2024-01-02", "2024-01-02"}},
  };
  // The stored hashes need c, so they are added here by index; moving a case in the table means
  // changing these numbers too. With six days, step 2 from 0 stores days 0, 2 and 4, from 1 it
  // stores 1, 3 and 5, and step 3 stores 0 and 3.
  for (std::size_t i = 0; i < c.days.size(); ++i) cases[1].entries.emplace_back(p + c.days[i].date, hash_of(i));
  for (std::size_t i = 0; i < c.days.size(); i += 2) cases[2].entries.emplace_back(p + c.days[i].date, hash_of(i));
  for (std::size_t i = 1; i < c.days.size(); i += 2) cases[3].entries.emplace_back(p + c.days[i].date, hash_of(i));
  for (std::size_t i = 0; i < c.days.size(); i += 3) cases[4].entries.emplace_back(p + c.days[i].date, hash_of(i));
  for (std::size_t i = 0; i < c.days.size(); i += 2) cases[5].entries.emplace_back(p + c.days[i].date, hash_of(i));

  for (const Case& k : cases) {
    GoldCharacter character = c;
    if (!k.dates.empty()) {
      character.days.clear();
      for (const auto& d : k.dates) character.days.push_back(GoldDay{d, 1, {}, {}});
    }
    State state;
    for (const auto& [key, hash] : k.entries) state.gold[key] = hash;
    std::vector<std::pair<const GoldDay*, std::string>> expected;
    // For the last case this yields day 5 of the six and then day 1 twice: the others are stored,
    // and rebuilt days with equal content hash the same as those in c.
    for (const GoldDay& day : character.days) {
      const std::string hash = gold_day_hash(character, day);
      if (gold_day_changed("Retail/ACC", state.gold, character, day, hash)) expected.emplace_back(&day, hash);
    }
    std::vector<std::pair<const GoldDay*, std::string>> got;
    for (const auto& d : changed_gold_days(character, "Retail/ACC", state)) got.emplace_back(d.day, d.hash);
    // Comparing addresses as well as hashes tells the two days of equal date apart, and comparing
    // whole vectors makes the order count.
    EXPECT_EQ(got, expected) << k.what;
  }
}

TEST(GoldJson, CharacterObjectWithChosenDays) {
  GoldCharacter c = ana();
  c.days.push_back(GoldDay{"2024-01-05", 1000000000000, {}, {{"vendor", 2}}});
  // Only the chosen day is written although the character has two. The amount of 1e12 has to come
  // out in full digits, and unset fields are written as null instead of being left out.
  const std::vector<const GoldDay*> second_only = {&c.days[1]};
  EXPECT_EQ(gold_char_json(c, second_only),
            R"({"class":null,"days":[{"d":"2024-01-05","gold":1000000000000,"inc":{},"out":{"vendor":2}}],)"
            R"("id":"Ana-r1","level":60,"name":"Ana","realmKey":"r1"})");
  EXPECT_EQ(gold_char_json(c, {}), R"({"class":null,"days":[],"id":"Ana-r1","level":60,"name":"Ana","realmKey":"r1"})");

  GoldCharacter bare;
  bare.key = "k";
  bare.name = "N";
  bare.class_ = "DRUID";
  EXPECT_EQ(gold_char_json(bare, {}),
            R"({"class":"DRUID","days":[],"id":"k","level":null,"name":"N","realmKey":null})");
}

TEST(GoldJson, UploadCharactersOnePerPairWithJustTheirDays) {
  GoldCharacter a = ana();
  a.days.push_back(GoldDay{"2024-01-03", 9, {}, {}});
  GoldCharacter b;
  b.key = "b";
  b.name = "Bo";
  b.days.push_back(GoldDay{"2024-02-01", 1, {}, {}});
  const std::vector<ChangedGoldDay> a_days = {{&a.days[1], "h1"}};
  const std::vector<ChangedGoldDay> b_days = {{&b.days[0], "h2"}};
  // b is listed before a, and the output keeps that order. a has two days but only the one in
  // a_days may appear, and the hashes serve the comparison with State, not the upload.
  const std::vector<GoldUpload> uploads = {{&b, b_days}, {&a, a_days}};
  const auto out = gold_upload_chars(uploads);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], gold_char_json(b, std::vector<const GoldDay*>{&b.days[0]}));
  EXPECT_EQ(out[1], gold_char_json(a, std::vector<const GoldDay*>{&a.days[1]}));
  EXPECT_EQ(out[1].find("h1"), std::string::npos);
}

}  // namespace
}  // namespace qh
