/*
 * Checks the exact Lua text that the addon's data writer produces from JSON. The tests climb from
 * single values (strings, numbers, notes, class names) to a sample line, a farm block and the
 * whole community table. Later tests build on earlier ones: the farm tests use sample_line for
 * their expected text and cut their block out of build_community_lua. Expected values are compared
 * byte for byte, so a change in spacing or key order fails here. The last test needs the fixture
 * files under QH_TEST_DATA.
 */
#include "addon_lua.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace qh {
namespace {

using nlohmann::json;

// Binary mode keeps line endings as they are on disk. A missing file gives an empty text, which
// then fails in json::parse or in the golden comparison.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

json fixture_json(const std::string& name) {
  return json::parse(read_text(std::string(QH_TEST_DATA) + "/addon/" + name));
}

// `n` counts copies, not bytes: 500 copies of a two-byte letter are 500 characters in 1000 bytes.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(LuaQuote, EscapesOnlyWhatLuaNeeds) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Control bytes take three decimal digits because Lua reads up to three: byte 1 followed by "23"
  // must be \00123, while \123 would be the single character "{". The split literals such as
  // "\x01" "23" do the same for C++, whose hex escapes take every hex digit that follows. The NUL
  // case gives its length, since a plain literal would end up empty.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\tb\nc\xC3\xA9", R"("a\009b\nc)" "\xC3\xA9\""},
      {"\r", R"("\r")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\dir\\", R"("C:\\dir\\")"},
      {std::string("\0", 1), R"("\000")"},
      {"\x01" "23", R"("\00123")"},  // a digit after an escape stays a digit
      {"\x1F\x7F~", R"("\031\127~")"},
      {"]]--[[", R"("]]--[[")"},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"bad\xFF" "byte", "\"bad\xEF\xBF\xBD" "byte\""},  // not UTF-8: decoded lossily
  };
  for (const auto& c : cases) EXPECT_EQ(lua_quote(c.in), c.out) << c.in;
}

// Each single byte as lua_quote must write it inside a plain text.
std::string quoted_byte(unsigned char b) {
  if (b >= 0x80) return "\xEF\xBF\xBD";  // a lone byte above ASCII is never UTF-8
  // Newline and carriage return have to be handled before the control range below, which includes
  // both and would give \010 and \013.
  if (b == '\n') return "\\n";
  if (b == '\r') return "\\r";
  if (b == '"') return "\\\"";
  if (b == '\\') return "\\\\";
  if (b < 0x20 || b == 0x7F) {
    char buf[8];
    // Padded to three digits: 9 gives \009 and 0x7F gives \127. That is four characters and the
    // terminator, which fits the buffer.
    std::snprintf(buf, sizeof buf, "\\%03d", b);
    return buf;
  }
  return std::string(1, static_cast<char>(b));
}

TEST(LuaQuote, EveryByteAtEveryPositionOfALongText) {
  // Long plain runs are copied in blocks; a byte that needs care must be seen wherever it is.
  for (int b = 0; b < 256; ++b) {
    // The text is 21 bytes long, so the byte is tried first, last and at each place between.
    for (std::size_t at = 0; at <= 20; ++at) {
      const std::string in = std::string(at, 'a') + static_cast<char>(b) + std::string(20 - at, 'b');
      // ASSERT stops at the first mismatch; a broken rule could otherwise report up to 256 * 21 =
      // 5376 failures.
      ASSERT_EQ(lua_quote(in),
                "\"" + std::string(at, 'a') + quoted_byte(static_cast<unsigned char>(b)) + std::string(20 - at, 'b') + "\"")
          << "byte " << b << " at " << at;
    }
  }
  // The counterpart to the lone bytes above: a complete two-byte character must pass unchanged at
  // each offset, also when a copied block would end between its bytes.
  const std::string e_acute = "\xC3\xA9";
  for (std::size_t at = 0; at <= 20; ++at) {
    const std::string in = std::string(at, 'a') + e_acute + std::string(20 - at, 'b');
    EXPECT_EQ(lua_quote(in), "\"" + in + "\"") << at;
  }
}

TEST(LuaNumber, OneRuleForEveryKind) {
  struct Case {
    json in;
    const char* out;
  };
  // Whatever is not a finite number becomes 0, and the string "5" is not converted. Numbers are
  // written without an exponent, so 1.5e-7 is spelled out. Signed and unsigned integers up to
  // 9223372036854775807 stay exact. The largest unsigned value comes out as a double would show
  // it: rounded to 2^64, whose shortest digits are 18446744073709552, filled up with zeros.
  const Case cases[] = {
      {json(), "0"},
      {json("5"), "0"},
      {json(true), "0"},
      {json::array({1}), "0"},
      {json::object(), "0"},
      {json(3), "3"},
      {json(-4), "-4"},
      {json(2.0), "2"},
      {json(2.5), "2.5"},
      {json(-0.0), "0"},
      {json(9e15), "9000000000000000"},
      {json(8999999999999999.0), "8999999999999999"},
      {json(1e16), "10000000000000000"},
      {json(0.1), "0.1"},
      {json(1.5e-7), "0.00000015"},
      {json(-2.25), "-2.25"},
      {json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {json(std::uint64_t{9223372036854775807u}), "9223372036854775807"},
      {json(std::uint64_t{18446744073709551615u}), "18446744073709552000"},
      {json(std::numeric_limits<double>::quiet_NaN()), "0"},
      {json(std::numeric_limits<double>::infinity()), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(lua_number(c.in), c.out) << c.in.dump();
  EXPECT_EQ(lua_number(nullptr), "0");
  // As parsed from the service's text: kinds follow the written form.
  EXPECT_EQ(lua_number(json::parse("3.0")), "3");
  EXPECT_EQ(lua_number(json::parse("18446744073709551615")), "18446744073709552000");
  // Parsed text "-0" arrives as an integer, while -0.0 in the table is a double; both must lose
  // the sign.
  EXPECT_EQ(lua_number(json::parse("-0")), "0");
}

TEST(NoteText, CollapsesWhiteSpaceAndDropsLinks) {
  struct Case {
    json in;
    std::optional<std::string> out;
  };
  const std::string e_acute = "\xC3\xA9";
  const Case cases[] = {
      {json(), std::nullopt},
      {json(7), std::nullopt},
      {json(" \t\n\xC2\xA0\xE3\x80\x80 "), std::nullopt},  // only white space (NBSP, ideographic space)
      {json("  a \t b\n\n c  "), "a b c"},
      {json("one\xE3\x80\x80two"), "one two"},
      {json("Visit HtTp sometime"), std::nullopt},
      {json("a ://b"), std::nullopt},
      {json("WwW.Example"), std::nullopt},
      {json("http"), std::nullopt},
      {json("ht tp is fine"), "ht tp is fine"},
      {json("Keep Case"), "Keep Case"},
      {json(repeat(e_acute, 500)), repeat(e_acute, 300)},
  };
  for (const auto& c : cases) EXPECT_EQ(note_text(&c.in), c.out) << c.in.dump();
  // A null pointer gives the same result as a value that is no string.
  EXPECT_EQ(note_text(nullptr), std::nullopt);
}

TEST(NoteText, CutAtThreeHundredKeepsTheSpaceBeforeTheCut) {
  // 299 letters, a space, more text: the 300th character is the space itself.
  const json in(repeat("x", 299) + " yz");
  // Trimming happens before the cut and is not repeated after it, so the result ends in a space
  // and is exactly 300 characters long.
  EXPECT_EQ(note_text(&in), repeat("x", 299) + " ");
}

TEST(ClassName, OnlyTheNineTokens) {
  for (const char* token : {"MAGE", "ROGUE", "DRUID", "HUNTER", "PRIEST", "SHAMAN", "WARRIOR", "PALADIN", "WARLOCK"}) {
    const json v(token);
    EXPECT_EQ(class_name(&v), token);
  }
  // The match is exact: lower case, a trailing space and an unknown token all fail, as do values
  // that are no strings.
  for (const json& v : {json("mage"), json("MAGE "), json("DEATHKNIGHT"), json(""), json(1), json()}) {
    EXPECT_EQ(class_name(&v), std::nullopt) << v.dump();
  }
  EXPECT_EQ(class_name(nullptr), std::nullopt);
}

// The smallest sample that sample_line accepts. Cases change one field at a time, so a failure
// points to that field.
json base_sample() { return {{"day", 19880}, {"level", 60}, {"seconds", 3600}, {"moneyPerHour", 100}}; }

// Takes `base` by value, so the caller's sample stays as it was. An existing key is replaced and a
// new one is added.
json with(json base, const std::string& key, json value) {
  base[key] = std::move(value);
  return base;
}

// A flat array, not nested ones: threes(2) is [1, 3, 4, 2, 3, 4]. The group with index i therefore
// starts at i * 3.
json threes(int n, int first = 1) {
  json a = json::array();
  for (int i = 0; i < n; ++i) {
    a.push_back(i == 0 ? first : 2);
    a.push_back(3);
    a.push_back(4);
  }
  return a;
}

TEST(SampleLine, RequiredFieldsDecideTheLine) {
  const std::string head = "        { day = 19880, level = 60, seconds = 3600, moneyPerHour = ";
  struct Case {
    json in;
    std::optional<std::string> out;
  };
  // One bad required field drops the line entirely. Day may be 0, but level and seconds may not.
  // Level must be stored as an integer, so 60.0 fails although it is whole, while moneyPerHour may
  // have a fraction.
  const Case cases[] = {
      {base_sample(), head + "100, items = {  } },\n"},
      {with(base_sample(), "day", 0), "        { day = 0, level = 60, seconds = 3600, moneyPerHour = 100, items = {  } },\n"},
      {with(base_sample(), "moneyPerHour", 0.5), head + "0.5, items = {  } },\n"},
      {with(base_sample(), "level", 0), std::nullopt},
      {with(base_sample(), "seconds", 0), std::nullopt},
      {with(base_sample(), "level", 60.0), std::nullopt},
      {with(base_sample(), "day", -1), std::nullopt},
      {with(base_sample(), "day", "19880"), std::nullopt},
      {with(base_sample(), "moneyPerHour", -1), std::nullopt},
      {with(base_sample(), "moneyPerHour", "100"), std::nullopt},
      {json::array({1, 2, 3}), std::nullopt},
      {json("sample"), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_line(c.in), c.out) << c.in.dump();
}

TEST(SampleLine, OptionalPieces) {
  const std::string head = "        { day = 19880, level = 60, seconds = 3600, moneyPerHour = 100";
  const std::string tail = ", items = {  } },\n";
  // The expected text for sixty groups of three. The first starts with 1 and the others with 2, as
  // in threes().
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += i == 0 ? "1, 3, 4" : ", 2, 3, 4";
  // Index 59 * 3 = 177 starts the last group that is still read. One value above 1000 there
  // rejects the whole list, not just its group.
  json bad_late = threes(60);
  bad_late[59 * 3] = 1001;
  json bad_after = threes(61);
  bad_after[60 * 3] = 1001;  // beyond the first 60 threes: not looked at
  struct Case {
    const char* key;
    json value;
    std::string piece;
  };
  // An unusable optional value loses only its own piece; the line stays. A name is cut at the
  // hyphen and must then have 2 to 12 letters. perHourThen is sorted as text, so "gm10" comes
  // before "gm9", and it vanishes when no entry is valid. The kills list needs full groups of
  // three whole numbers: the first two may be 0 to 1000, the third must be at least 1 and may be
  // larger, as 7028 shows.
  const Case cases[] = {
      {"money", 0, ", money = 0"},
      {"money", 1500, ", money = 1500"},
      {"money", 1.5, ""},
      {"money", -2, ""},
      {"killed", 0, ", killed = 0"},
      {"killed", "3", ""},
      {"class", "PALADIN", ", class = \"PALADIN\""},
      {"class", "paladin", ""},
      {"name", "Anna", ", name = \"Anna\""},
      {"name", "Zo\xC3\xAB-Realm", ", name = \"Zo\xC3\xAB\""},
      {"name", "\xC3\x86thelred", ", name = \"\xC3\x86thelred\""},
      {"name", "A", ""},
      {"name", "Abcdefghijklm", ""},
      {"name", "Abcdefghijkl", ", name = \"Abcdefghijkl\""},
      {"name", "Ann4", ""},
      {"name", "O'Neil", ""},
      {"name", "\xC2\xAA" "bc", ", name = \"\xC2\xAA" "bc\""},  // U+00AA: the first letter allowed
      {"name", "\xC2\xB5" "b", ", name = \"\xC2\xB5" "b\""},
      {"name", "\xC3\x97" "b", ""},  // the multiplication sign is not a letter
      {"name", "-Anna", ""},
      {"name", 12, ""},
      {"perHourThen", {{"gm9-Horde", 2}, {"gm10-Alliance", 1.5}}, ", perHourThen = { [\"gm10-Alliance\"] = 1.5, [\"gm9-Horde\"] = 2 }"},
      {"perHourThen", {{"gm12345-Horde", 1}, {"gm1-horde", 1}, {"gm2-Horde", -1}, {"gm3-Horde", "1"}}, ""},
      {"perHourThen", json::array({1}), ""},
      {"kills", json::array({12, 5, 40}), ", kills = { 12, 5, 40 }"},
      {"kills", json::array({0, 0, 7028}), ", kills = { 0, 0, 7028 }"},
      {"kills", json::array({1000, 1000, 1}), ", kills = { 1000, 1000, 1 }"},
      {"kills", json::array({1, 2, 3, 4}), ""},
      {"kills", json::array(), ""},
      {"kills", json::array({1001, 1, 1}), ""},
      {"kills", json::array({1, 1001, 1}), ""},
      {"kills", json::array({1, 1, 0}), ""},
      {"kills", json::array({1, 1, 1.5}), ""},
      {"kills", bad_late, ""},
      {"kills", threes(60), ", kills = { " + sixty + " }"},
      {"kills", threes(61), ", kills = { " + sixty + " }"},
      {"kills", bad_after, ", kills = { " + sixty + " }"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sample_line(with(base_sample(), c.key, c.value)), head + c.piece + tail) << c.key << " " << c.value.dump();
  }
}

// The fields are set in a different order from the expected one, which shows that the writer fixes
// the order.
TEST(SampleLine, PiecesInOrderAndItemsCapped) {
  json s = base_sample();
  s["name"] = "Anna";
  s["class"] = "MAGE";
  s["killed"] = 4;
  s["kills"] = json::array({1, 2, 3});
  s["perHourThen"] = {{"gm1-Horde", 5}};
  s["money"] = 9;
  // The first four entries are refused: id 0, count 0, no count, no array. The other three are
  // kept, and their third number is written only when it is a positive number.
  json items = json::array({json::array({0, 1}), json::array({5, 0}), json::array({5}), "x",
                            json::array({6, 2, 3}), json::array({7, 0.5, 0}), json::array({8, 1, "q"})});
  // The cap of 40 counts kept items only. With 3 kept above, 37 of these 45 fit, ids 100 to 136;
  // if refused entries counted too, only 33 would.
  for (int i = 0; i < 45; ++i) items.push_back(json::array({100 + i, 1}));
  s["items"] = items;
  std::string kept = "{ 6, 2, 3 }, { 7, 0.5 }, { 8, 1 }";
  for (int i = 0; i < 37; ++i) kept += ", { " + std::to_string(100 + i) + ", 1 }";
  EXPECT_EQ(sample_line(s),
            "        { day = 19880, level = 60, seconds = 3600, moneyPerHour = 100, money = 9, perHourThen = { "
            "[\"gm1-Horde\"] = 5 }, kills = { 1, 2, 3 }, killed = 4, class = \"MAGE\", name = \"Anna\", items = { " +
                kept + " } },\n");
}

// The farms block of a community answer with one farm.
std::string farm_block(const json& farm) {
  // Cuts off everything up to the opening of the farms list and the closing "  },\n}\n" at the
  // end. This relies on farms being the last field of the table.
  const std::string text = build_community_lua({{"farms", json::array({farm})}}, 0);
  const std::string open = "  farms = {\n";
  const auto from = text.find(open) + open.size();
  return text.substr(from, text.size() - from - std::string("  },\n}\n").size());
}

// The block of a farm with no usable fields, with `middle` placed after the items line. Fields
// written before items can't be tested with it, so those tests search the text instead.
std::string farm_lines(const std::string& middle) {
  return "    {\n"
         "      mapID = 0, activity = \"\", weekly = false,\n"
         "      players = 0, sessions = 0, hours = 0,\n"
         "      minLevel = 0, maxLevel = 0,\n"
         "      moneyPerHour = 0,\n"
         "      items = {  },\n" +
         middle + "    },\n";
}

TEST(FarmBlock, DefaultsAndEmptyItems) {
  EXPECT_EQ(farm_block(json::object()), farm_lines(""));
  EXPECT_EQ(farm_block(json("not a farm")), farm_lines(""));
  // The only mob has id 0 and is refused. An emptied mobs list leaves no line, whereas items is
  // written even when empty.
  EXPECT_EQ(farm_block({{"items", json::array()}, {"mobs", json::array({json::array({0, 1})})}}), farm_lines(""));
}

TEST(FarmBlock, ListRules) {
  struct Case {
    json farm;
    std::string middle;
  };
  // 35 valid samples against a cap of 30: days 0 to 29 are expected and the last five are dropped.
  json samples35 = json::array();
  for (int i = 0; i < 35; ++i) samples35.push_back(with(base_sample(), "day", i));
  std::string first30;
  // The dereference is fine because each of these samples is valid. The format of the line itself
  // is checked by the SampleLine tests.
  for (int i = 0; i < 30; ++i) first30 += *sample_line(with(base_sample(), "day", i));
  json mixed = json::array();
  std::string mixed_kept;
  for (int i = 0; i < 40; ++i) {
    // Every fourth sample gets level 0 and is refused. Among 40 that makes 10 refused and 30
    // valid, exactly the cap.
    if (i % 4 == 0) {
      mixed.push_back(with(base_sample(), "level", 0));
    } else {
      mixed.push_back(with(base_sample(), "day", i));
      mixed_kept += *sample_line(with(base_sample(), "day", i));
    }
  }
  // For classes the first valid entry of a token wins: MAGE keeps 3, not 5. A refused entry does
  // not claim the token, so ROGUE with 0 leaves room for ROGUE with 2. Their counts must be
  // integers, so 1.0 fails, while mobs accept 0.5. Extra elements are ignored, and a samples list
  // without a valid entry gives no block.
  const Case cases[] = {
      {{{"also", {"pickpocket", "herbalism", "mobs"}}}, "      also = { \"pickpocket\", \"herbalism\", \"mobs\" },\n"},
      {{{"classes", json::array({json::array({"MAGE", 3}), json::array({"MAGE", 5}), json::array({"BARD", 2}),
                                 json::array({"ROGUE", 0})})}},
       "      classes = { { \"MAGE\", 3 } },\n"},
      {{{"classes", json::array({json::array({"ROGUE", 0}), json::array({"ROGUE", 2}), json::array({"DRUID"}), "MAGE",
                                 json::array({"PRIEST", 1.0}), json::array({"HUNTER", 1, "x"})})}},
       "      classes = { { \"ROGUE\", 2 }, { \"HUNTER\", 1 } },\n"},
      {{{"samples", samples35}}, "      samples = {\n" + first30 + "      },\n"},
      // 30 valid samples among the first 40, the invalid ones do not use up the count
      {{{"samples", mixed}}, "      samples = {\n" + mixed_kept + "      },\n"},
      {{{"samples", json::array({with(base_sample(), "level", 0)})}}, ""},
      {{{"mobs", json::array({json::array({7028, 0.5}), json::array({0, 3}), json::array({7029, 0}),
                              json::array({-5, 2}), json::array({7030, 120}), json::array({7031})})}},
       "      mobs = { { 7028, 0.5 }, { 7030, 120 } },\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(farm_block(c.farm), farm_lines(c.middle)) << c.farm.dump();
}

// Of the six values only one "mining" remains: the others are a repeat, the farm's own activity,
// wrong letter case, an unknown word and a number. The text is searched because a set activity
// changes the header that farm_lines expects.
TEST(FarmBlock, AlsoSkipsTheFarmsOwnActivity) {
  const json farm = {{"activity", "fishing"},
                     {"also", json::array({"mining", "mining", "fishing", "MINING", "gardening", 3})}};
  const std::string text = farm_block(farm);
  EXPECT_NE(text.find("activity = \"fishing\""), std::string::npos) << text;
  EXPECT_NE(text.find("      items = {  },\n      also = { \"mining\" },\n    },\n"), std::string::npos) << text;
}

TEST(FarmBlock, GroupAndNotes) {
  struct Case {
    json farm;
    std::string middle;
  };
  // Exactly the longest group id allowed. One more letter refuses the id, whereas a groupName that
  // is too long is cut to 40 characters.
  const std::string forty(40, 'g');
  // A groupName is written only next to a valid group, so a refused id takes the name with it. The
  // reverse does not hold: a name dropped for its link leaves the group in place. Names get the
  // same white-space and link treatment as notes.
  const Case cases[] = {
      {{{"note", "  hi   there "}}, "      note = \"hi there\",\n"},
      {{{"note", "www.x"}}, ""},
      {{{"note", " "}}, ""},
      {{{"group", "a-1"}}, "      group = \"a-1\",\n"},
      {{{"group", "a-1"}, {"groupName", "My  Group"}}, "      group = \"a-1\",\n      groupName = \"My Group\",\n"},
      {{{"group", "a-1"}, {"groupName", "see http://x"}}, "      group = \"a-1\",\n"},
      {{{"group", "a-1"}, {"groupName", repeat("\xC3\xA9", 41)}},
       "      group = \"a-1\",\n      groupName = \"" + repeat("\xC3\xA9", 40) + "\",\n"},
      {{{"group", forty}}, "      group = \"" + forty + "\",\n"},
      {{{"group", forty + "g"}, {"groupName", "x"}}, ""},
      {{{"group", "-a"}, {"groupName", "x"}}, ""},
      {{{"group", "Abc"}, {"groupName", "x"}}, ""},
      {{{"group", ""}, {"groupName", "x"}}, ""},
      {{{"group", "a_b"}}, ""},
      {{{"groupName", "x"}}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(farm_block(c.farm), farm_lines(c.middle)) << c.farm.dump();
}

TEST(FarmBlock, RateLinesOnlyForNonNegativeNumbers) {
  // Zero is a valid rate and gets a line; a negative number or a string does not. The lines stand
  // between moneyPerHour and items.
  const json farm = {{"crowd", 0}, {"lootsPerHour", -1}, {"runsPerHour", "3"}, {"runSeconds", 90.5}};
  const std::string text = farm_block(farm);
  EXPECT_NE(text.find("      moneyPerHour = 0,\n      crowd = 0,\n      runSeconds = 90.5,\n      items = {  },\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("lootsPerHour"), std::string::npos);
  EXPECT_EQ(text.find("runsPerHour"), std::string::npos);
}

// The full expected table when nothing in the answer is usable. The -7 is the second argument that
// the test below passes to build_community_lua.
const char* const kEmptyCommunity =
    "-- Quill Haven Data: lo escribe la app de Quill Haven. No lo edites: se reescribe solo.\n"
    "QuillhavenCommunity = {\n"
    "  v = 1,\n"
    "  generated = 0,\n"
    "  sharing = false,\n"
    "  member = false,\n"
    "  uploadedThrough = -7,\n"
    "  week = \"\",\n"
    "  total = 0,\n"
    "  farms = {\n"
    "  },\n"
    "}\n";

TEST(CommunityLua, AnyValueGivesTheDefaultTable) {
  // Covers values that are no object, an empty object, and one whose fields all have the wrong
  // type. Each such field falls back to its own default: "yes" is not true, and a farms object is
  // not a list.
  for (const json& c : {json(), json::array({1, 2}), json("text"), json(3), json::object(),
                        json{{"sharing", "yes"}, {"week", 5}, {"farms", {{"x", 1}}}, {"generated", "now"}}}) {
    EXPECT_EQ(build_community_lua(c, -7), kEmptyCommunity) << c.dump();
  }
}

TEST(CommunityLua, RichAnswerMatchesGolden) {
  const std::string golden = read_text(std::string(QH_TEST_DATA) + "/addon/rich/Data.lua");
  // The golden file continues with the prices table, so only the text before it is compared. The +
  // 1 keeps the newline that the search pattern begins with. If the marker were missing, npos + 1
  // would wrap to 0 and the expected text would be empty, so the test would fail rather than pass
  // by chance.
  const std::string community = golden.substr(0, golden.find("\nQuillhavenPrices = {\n") + 1);
  EXPECT_EQ(build_community_lua(fixture_json("community_rich.json"), 1717900000), community);
}

}  // namespace
}  // namespace qh
