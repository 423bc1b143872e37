/*
 * Follows farm sessions from parsed Lua saved variables to the JSON text of their uploads. Small
 * helpers turn Lua values, segments and whole read results into text, which tables of cases
 * compare with literals or golden files. read_farm_sessions settles the format number and
 * read_farm_session takes or refuses a single element. The later tests carry sessions on through
 * sessions_to_upload, which weighs them against the State records of an account label, and
 * session_batch_json. Character names and the general Lua to JSON conversion are checked on their
 * own.
 */
#include "farm_sessions.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "json_write.hpp"
#include "lua_build.hpp"
#include "savedvars.hpp"
#include "scratch_dir.hpp"
#include "state.hpp"

namespace qh {
namespace {

using namespace lua_build;

using nlohmann::json;
using testing::read_json_file;

std::string lua_json_text(const LuaValue& value) {
  JsonWriter out;
  write_lua_json(out, value);
  return std::move(out).take();
}

// A refused segment comes back as nullopt, and whatever the writer holds by then is dropped, so a
// case can tell refusal from an empty result.
std::optional<std::string> segment_text(const LuaValue& element) {
  JsonWriter out;
  if (!write_segment(out, element)) return std::nullopt;
  return std::move(out).take();
}

// Folds both outcomes into one JSON value, so a golden file can describe either: a newer format
// gives its number and nothing else. The upload text is parsed again so that it nests as an object
// instead of as a quoted string.
json farm_result_json(const std::expected<FarmSessions, FarmNewerFormat>& result) {
  if (!result) return json{{"newer", result.error().format}};
  json sessions = json::array();
  for (const auto& s : result->sessions) {
    sessions.push_back({{"id", s.id},
                        {"noShare", s.noShare},
                        {"started", s.started},
                        {"upload", json::parse(session_upload_json(s))}});
  }
  return json{{"format", result->format}, {"sessions", sessions}};
}

// Each fixture's sessions, compared as compact text so key order and integer/float show.
TEST(FarmSessions, FixturesGiveTheirGoldenUploadObjects) {
  for (const char* name : {"sessions", "format0", "newer"}) {
    const std::string base = std::string(QH_TEST_DATA) + "/farm/" + name;
    auto parsed = read_saved_variables(base + ".lua");
    ASSERT_TRUE(parsed) << name << ": " << parsed.error().display();
    EXPECT_EQ(farm_result_json(read_farm_sessions(*parsed)).dump(), read_json_file(base + ".json").dump()) << name;
  }
}

TEST(FarmSessions, FormatNumber) {
  struct Case {
    const char* lua;
    std::optional<std::int64_t> format;  // none: the newer-format failure
    std::int64_t newer = 0;
  };
  // 1 is both the highest format read and the fallback for a v that is absent or unusable: 1.5,
  // '2' and 9e15 all give 1. Zero and negative numbers are kept, while 2 and 7 fail. Of repeated
  // keys the last one counts at each level: v = 2, v = 1 reads as 1, and farm = 3 after farm = { v
  // = 0 } leaves no table to look in, so the result is 1 and not 0.
  const Case cases[] = {
      {"", 1},
      {"QuillhavenDB = 5", 1},
      {"QuillhavenDB = { farm = 'x' }", 1},
      {"QuillhavenDB = { farm = {} }", 1},
      {"QuillhavenDB = { farm = { v = 1 } }", 1},
      {"QuillhavenDB = { farm = { v = 0 } }", 0},
      {"QuillhavenDB = { farm = { v = -3 } }", -3},
      {"QuillhavenDB = { farm = { v = 1.5 } }", 1},
      {"QuillhavenDB = { farm = { v = '2' } }", 1},
      {"QuillhavenDB = { farm = { v = 9e15 } }", 1},
      {"QuillhavenDB = { farm = { v = 2 } }", std::nullopt, 2},
      {"QuillhavenDB = { farm = { v = 7, sessions = 'x' } }", std::nullopt, 7},
      {"QuillhavenDB = { farm = { v = 2, v = 1 } }", 1},
      {"QuillhavenDB = { farm = { v = 2 } } QuillhavenDB = { farm = { v = 0 } }", 0},
      {"QuillhavenDB = { farm = { v = 0 }, farm = 3 }", 1},
  };
  for (const auto& c : cases) {
    auto parsed = parse_lua_assignments(c.lua);
    ASSERT_TRUE(parsed) << c.lua;
    auto result = read_farm_sessions(*parsed);
    if (c.format) {
      ASSERT_TRUE(result) << c.lua;
      EXPECT_EQ(result->format, *c.format) << c.lua;
      EXPECT_TRUE(result->sessions.empty()) << c.lua;
    } else {
      ASSERT_FALSE(result) << c.lua;
      EXPECT_EQ(result.error().format, c.newer) << c.lua;
    }
  }
}

TEST(FarmSessions, FormatNumberGoesIntoEveryUploadObject) {
  auto parsed = parse_lua_assignments(
      "QuillhavenDB = { farm = { v = -4, sessions = { { id = 'a', started = 1 }, { id = 'b', started = 2 } } } }");
  ASSERT_TRUE(parsed);
  auto result = read_farm_sessions(*parsed);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->sessions.size(), 2u);
  // session_upload_json is given nothing but the session, so the number read once from farm has to
  // travel with each of them. Comparing dumped text also rejects -4.0, which would equal -4 as a
  // json value.
  for (const auto& s : result->sessions) EXPECT_EQ(json::parse(session_upload_json(s)).at("format").dump(), "-4");
}

TEST(FarmSessions, ElementsThatDoNotQualify) {
  struct Case {
    const char* what;
    LuaValue element;
  };
  // After the first case, each element has a single flaw, so a wrong acceptance points at one
  // condition. With two ids the last decides: the valid "a" does not rescue the number after it.
  const Case cases[] = {
      {"not a table", str("s")},
      {"id is a number", table({named("id", num(7)), named("started", num(1))})},
      {"later id is not a string", table({named("id", str("a")), named("id", num(1)), named("started", num(1))})},
      {"started missing", table({named("id", str("a"))})},
      {"started fractional", table({named("id", str("a")), named("started", num(1.5))})},
      {"started a string", table({named("id", str("a")), named("started", str("1"))})},
      {"started too large", table({named("id", str("a")), named("started", num(9e15))})},
  };
  for (const auto& c : cases) EXPECT_FALSE(read_farm_session(c.element, 1)) << c.what;

  // An empty id and a negative started are valid. noShare does not disqualify an element either:
  // it is recorded here, and sessions_to_upload leaves such sessions out later.
  auto s =
      read_farm_session(table({named("id", str("")), named("started", num(-2)), named("noShare", boolean(true))}), 1);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->id, "");
  EXPECT_EQ(s->started, -2);
  EXPECT_TRUE(s->noShare);
}

TEST(FarmSessions, SegmentActsAndItems) {
  EXPECT_FALSE(segment_text(num(5)));
  EXPECT_FALSE(segment_text(nil()));
  struct Case {
    const char* what;
    LuaValue segment;
    const char* out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // acts(v) gives { acts = v } and act(items) gives { m = { items = items } }, so acts(act(x))
  // places x at acts.m.items, the depth at which the cases expect lists to be rewritten.
  auto acts = [](LuaValue v) { return table({named("acts", std::move(v))}); };
  auto act = [](LuaValue items) { return table({named("m", table({named("items", std::move(items))}))}); };
  // An items list becomes an object keyed by index, so {5, 6} gives {"1":5,"2":6}, and a nil
  // inside keeps its place as null. Infinity converts to null and so gives an empty object, yet an
  // items entry of nil is skipped and leaves an earlier one standing. acts differs: nil there
  // gives null, and a list gives an empty object. An act that is itself a list, or an items list
  // further down, stays an array.
  const Case cases[] = {
      {"no acts", table({}), R"({"acts":{}})"},
      {"acts a list", acts(list({num(1), num(2)})), R"({"acts":{}})"},
      {"acts a string go in as converted", acts(str("x")), R"({"acts":"x"})"},
      {"acts nil", acts(nil()), R"({"acts":null})"},
      {"acts empty", acts(table({})), R"({"acts":{}})"},
      {"items list", acts(act(list({num(5), num(6)}))), R"({"acts":{"m":{"items":{"1":5,"2":6}}}})"},
      {"items list holding nil", acts(act(table({at(1, num(5)), at(2, nil()), at(3, num(7))}))),
       R"({"acts":{"m":{"items":{"1":5,"2":null,"3":7}}}})"},
      {"items empty", acts(act(table({}))), R"({"acts":{"m":{"items":{}}}})"},
      {"items null", acts(act(num(inf))), R"({"acts":{"m":{"items":{}}}})"},
      {"items a map", acts(act(table({named("190395", num(2))}))), R"({"acts":{"m":{"items":{"190395":2}}}})"},
      {"items a number", acts(act(num(3))), R"({"acts":{"m":{"items":3}}})"},
      {"later items wins", acts(table({named("m", table({named("items", list({num(1)})), named("items", str("s"))}))})),
       R"({"acts":{"m":{"items":"s"}}})"},
      {"nil items keeps the earlier",
       acts(table({named("m", table({named("items", list({num(1)})), named("items", nil())}))})),
       R"({"acts":{"m":{"items":{"1":1}}}})"},
      {"an act that is a list", acts(table({named("m", list({num(1), num(2)}))})), R"({"acts":{"m":[1,2]}})"},
      {"acts keyed by number", acts(table({at(5, table({named("items", list({num(9)}))}))})),
       R"({"acts":{"5":{"items":{"1":9}}}})"},
      {"items deeper down untouched", acts(act(list({table({named("items", list({num(1)}))})}))),
       R"({"acts":{"m":{"items":{"1":{"items":[1]}}}}})"},
      {"segment keys",
       table({named("runs", num(2)), named("mapID", num(1)), named("other", num(3)), named("time", num(0.5))}),
       R"({"acts":{},"mapID":1,"runs":2,"time":0.5})"},
  };
  for (const auto& c : cases) EXPECT_EQ(segment_text(c.segment), c.out) << c.what;
}

TEST(LuaToJson, Conversions) {
  struct Case {
    const char* what;
    LuaValue in;
    const char* out;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // A table turns into an array only if its entries are the indexes 1 to n in that order; a gap, a
  // swapped pair, a repeated index or no entries give an object. nil is null inside an array but
  // is dropped from an object, without erasing an earlier value of the same key. The number 1 and
  // the name "1" meet in one JSON key, where the later entry wins.
  const Case cases[] = {
      {"nil", nil(), "null"},
      {"bool", boolean(false), "false"},
      {"string", str("a\"b"), R"("a\"b")"},
      {"integer", num(42), "42"},
      {"negative integer", num(-7), "-7"},
      {"9e15 - 1 is an integer", num(9e15 - 1), "8999999999999999"},
      {"1e16 is a float", num(1e16), "1e+16"},
      {"fraction", num(0.25), "0.25"},
      {"infinity", num(inf), "null"},
      {"minus infinity", num(-inf), "null"},
      {"NaN", num(std::nan("")), "null"},
      {"sequence", list({num(1), num(2), num(3)}), "[1,2,3]"},
      {"sequence keeps nil as null", table({at(1, num(1)), at(2, nil()), at(3, num(3))}), "[1,null,3]"},
      {"gap", table({at(1, num(1)), at(3, num(3))}), R"({"1":1,"3":3})"},
      {"keys out of order", table({at(2, num(5)), at(1, num(4))}), R"({"1":4,"2":5})"},
      {"repeated index", table({at(1, num(1)), at(1, num(2))}), R"({"1":2})"},
      {"empty table", table({}), "{}"},
      {"negative key", table({at(-1, str("m"))}), R"({"-1":"m"})"},
      {"zero key", table({at(0, str("z"))}), R"({"0":"z"})"},
      {"positional then named 1", table({at(1, str("p")), named("1", str("n"))}), R"({"1":"n"})"},
      {"named 1 then positional", table({named("1", str("n")), at(1, str("p"))}), R"({"1":"p"})"},
      {"nil entries dropped", table({named("a", num(1)), named("a", nil()), named("b", nil())}), R"({"a":1})"},
      {"keys in byte order",
       table({named("b", num(1)), named("a", num(2)), named("B", num(3)), named("10", num(4)), named("2", num(5))}),
       R"({"10":4,"2":5,"B":3,"a":2,"b":1})"},
      {"nested", table({named("t", list({table({named("x", boolean(true))})}))}), R"({"t":[{"x":true}]})"},
  };
  for (const auto& c : cases) {
    const std::string text = lua_json_text(c.in);
    // Parsing first normalises the text, so this line checks the value alone; the check after it
    // holds the writer to the exact bytes.
    EXPECT_EQ(json::parse(text).dump(), c.out) << c.what;
    // Written as it reads back: keys in byte order, numbers in their shortest form.
    EXPECT_EQ(text, dump_json(json::parse(text))) << c.what;
  }
}

TEST(LuaToJson, DeepNestingWithinTheReaderLimit) {
  LuaValue v = num(1);
  for (int i = 0; i < 200; ++i) {
    LuaTable t;
    // v is moved into the new table and then assigned that table, so each round adds a level
    // without copying those already built.
    t.entries.push_back(named("x", std::move(v)));
    v = LuaValue::table(std::move(t));
  }
  const std::string text = lua_json_text(v);
  // Each level adds six characters, {"x": in front and } behind, around the single digit 1: 200 *
  // 6 + 1 = 1201.
  EXPECT_EQ(text.size(), 200 * 6 + 1u);
}

TEST(CharacterName, Rule) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // A name needs 2 to 12 letters, counted as characters and not as bytes. Being a letter is a
  // matter of Unicode, so Cyrillic and Han text passes, while a digit, a space or an apostrophe
  // rejects the whole name; it is not cut down to its valid part.
  const Case cases[] = {
      {"L\xC3\xA9ona-Sanguino", "L\xC3\xA9ona"},  // accented letter counts as one character
      {"Ana", "Ana"},                             // no hyphen: the whole text
      {"Ab-", "Ab"},
      {"A-Realm", std::nullopt},  // one letter
      {"Ab", "Ab"},
      {"Abcdefghijkl-R", "Abcdefghijkl"},  // twelve letters
      {"Abcdefghijklm-R", std::nullopt},   // thirteen
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},  // 12, 24
                                                                                                             // bytes
      {"Ana2", std::nullopt},
      {"An a", std::nullopt},
      {"O'Neil", std::nullopt},
      {"", std::nullopt},
      {"-Realm", std::nullopt},
      {"A\xC2\xAA", "A\xC2\xAA"},   // U+00AA feminine ordinal: alphabetic
      {"A\xC2\xB5", "A\xC2\xB5"},   // U+00B5 micro sign: alphabetic, above U+00A9
      {"A\xC2\xA9", std::nullopt},  // U+00A9 copyright sign
      {"A\xC2\x80", std::nullopt},  // U+0080
      {"\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},  // Cyrillic
      {"\xE5\xB0\x8F\xE6\x98\x8E", "\xE5\xB0\x8F\xE6\x98\x8E"},                  // Han, two characters
      {"A\xE2\x82\xAC", std::nullopt},                                           // euro sign: not alphabetic
      {"Ab\xFF", std::nullopt},                                                  // a stray byte is no letter
  };
  for (const auto& c : cases) EXPECT_EQ(character_name(c.in), c.out) << c.in;
}

TEST(SessionsToUpload, SharedAndNotYetAnsweredForInListOrder) {
  auto session = [](std::string id, bool no_share) {
    FarmSession s;
    s.id = std::move(id);
    s.noShare = no_share;
    return s;
  };
  const std::vector<FarmSession> sessions = {session("a", false), session("", false), session("a", false),
                                             session("p", true), session("b", false)};
  auto ids = [&](const State& state, std::string_view label) {
    std::vector<std::string> out;
    for (const FarmSession* s : sessions_to_upload(sessions, state, label)) {
      EXPECT_GE(s, sessions.data());  // references into the list, not copies
      EXPECT_LT(s, sessions.data() + sessions.size());
      out.push_back(s->id);
    }
    return out;
  };
  using Ids = std::vector<std::string>;
  State state;
  EXPECT_EQ(ids(state, "Retail/ACC"), (Ids{"a", "", "a", "b"}));  // a twice until the server answers for it

  state.record_session("Retail/ACC", "a", 1);
  state.record_session("Classic/ACC", "b", 1);  // another account's record does not count here
  state.record_session("Retail/AC", "b", 1);    // nor does a label that is only a prefix
  // One record for "a" removes both sessions with that id, as matching goes by label and id, not
  // by position in the list.
  EXPECT_EQ(ids(state, "Retail/ACC"), (Ids{"", "b"}));

  state.record_session("Retail/ACC", "", 1);
  state.record_session("Retail/ACC", "p", 1);
  // The empty id is matched like any other. Recording "p" changes nothing, because noShare had
  // already kept it out.
  EXPECT_EQ(ids(state, "Retail/ACC"), (Ids{"b"}));
  EXPECT_EQ(ids(state, "Classic/ACC"), (Ids{"a", "", "a"}));
  EXPECT_TRUE(sessions_to_upload({}, state, "Retail/ACC").empty());
}

TEST(SessionBatchJson, BuildsUploadObjectsInOrder) {
  std::vector<LuaValue> elements;
  for (int i = 0; i < 3; ++i) {
    elements.push_back(table({named("id", str(std::to_string(i))), named("started", num(i + 10))}));
  }
  std::vector<FarmSession> sessions;
  for (const LuaValue& e : elements) sessions.push_back(*read_farm_session(e, 1));
  // Pointers are taken only after the last push_back, which could have moved the sessions. Picking
  // the third before the first shows that the output follows the batch, not the list: element 2
  // was built with started 2 + 10 = 12.
  const std::vector<const FarmSession*> batch = {&sessions[2], &sessions[0]};
  auto out = session_batch_json(batch);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], R"({"format":1,"id":"2","segs":[],"started":12})");
  EXPECT_EQ(out[1], R"({"format":1,"id":"0","segs":[],"started":10})");
  EXPECT_EQ(session_upload_json(sessions[2]), out[0]);
  EXPECT_TRUE(session_batch_json({}).empty());
}

}  // namespace
}  // namespace qh
