/*
 * Pins the JSON layer in both directions: text into JsonValue, JsonValue into typed C++ values,
 * and values back into text. Parsing and reading return either a result or an error string, and
 * many tests compare that string whole, so its wording is part of what they fix. Readers are plain
 * functions that combine: list_of and map_of wrap another reader, and JsonRecord applies readers
 * to named fields. read_link puts these together for a sample record that the JsonRecord tests
 * share.
 */
#include "json_read.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include <nlohmann/json.hpp>

#include "json_write.hpp"

namespace qh {
namespace {

// Parses text that the caller expects to be valid. A failure is recorded and a default value
// returned, so the test runs on; an ASSERT macro cannot be used here, because the function returns
// a value.
JsonValue parsed(std::string_view text) {
  auto v = parse_json(text);
  EXPECT_TRUE(v.has_value()) << text << ": " << (v ? "" : v.error());
  return v ? std::move(*v) : JsonValue();
}

// Besides broken syntax the list holds a byte that is not valid UTF-8, a leading zero, a comment,
// and 1e400, which is well formed but too large for a double. Whitespace around a complete
// document is fine.
TEST(JsonParse, RejectsMalformedTextAndTrailingGarbage) {
  for (std::string_view text : {"", "   ", "{", "{} x", "{}{}", "[1,]", "{\"a\":1,}", "nul", "'a'", "\"\xff\"",
                                "{\"a\" 1}", "01", "1.", "// c\n{}", "NaN", "1e400"}) {
    EXPECT_FALSE(parse_json(text).has_value()) << text;
  }
  EXPECT_TRUE(parse_json(" \n\t{} \r\n").has_value());
}

TEST(JsonParse, RefusesDeepNestingButAcceptsModerateDepth) {
  // The brackets balance, so depth is the only reason to refuse this text. One level fewer,
  // exactly json_max_depth, has to pass.
  std::string deep(json_max_depth + 1, '[');
  deep += std::string(json_max_depth + 1, ']');
  auto v = parse_json(deep);
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().find("recursion limit"), std::string::npos);
  std::string ok(json_max_depth, '[');
  ok += std::string(json_max_depth, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
}

// What a record would skip as an unknown member: valid JSON that nlohmann itself refuses.
TEST(JsonParse, KeepsUnreadableValuesOnlyWhenAsked) {
  // 400 nines exceed the largest double, about 1.8e308, so the number cannot even fall back to
  // floating point the way a shorter oversized integer does.
  const std::string digits(400, '9');
  const std::pair<std::string, std::string_view> cases[] = {
      {"1e400", "floating point out of range"},
      {"-1E+400", "floating point out of range"},
      {"0.000001e315", "floating point out of range"},
      {digits, "integer out of range"},
      {"-" + digits, "integer out of range"},
      {"2" + std::string(308, '0') + ".5", "floating point out of range"},
      {R"("\ud800")", "string with a lone surrogate escape"},
      {R"("a\uDC00b")", "string with a lone surrogate escape"},
      {R"("\ud800\ud83d\ude00")", "string with a lone surrogate escape"},
      {R"("\ude00\ud83d")", "string with a lone surrogate escape"},
      {R"("\"\\\ud800")", "string with a lone surrogate escape"},
  };
  // Each text fails in the default mode and parses with keep. The kept value can be described for
  // an error message but gives out neither a string nor an integer, so no reader can take it for
  // real data.
  for (const auto& [text, description] : cases) {
    EXPECT_FALSE(parse_json(text).has_value()) << text;
    auto v = parse_json(text, JsonUnreadable::keep);
    ASSERT_TRUE(v.has_value()) << text << ": " << v.error();
    EXPECT_EQ(v->describe(), description) << text;
    EXPECT_EQ(v->as_string(), nullptr) << text;
    EXPECT_EQ(v->as_int64(), std::nullopt) << text;
  }
  // Only what nlohmann refuses changes: tiny numbers read as zero, pairs as their character,
  // and a backslash escaped before "u" starts no escape.
  const std::string in_range[] = {"1e-400", R"("\ud83d\ude00")", "1" + std::string(308, '0'),
                                  "1e308",  R"("\\ud800")",      R"(["\"", "\\", 1])"};
  // For text that the default mode accepts, keep must change nothing, so both modes have to
  // describe the value alike. A 1 with 308 zeros still fits a double, unlike the 400 nines above.
  for (const std::string& text : in_range) {
    auto v = parse_json(text, JsonUnreadable::keep);
    ASSERT_TRUE(v.has_value()) << text;
    EXPECT_EQ(v->describe(), parsed(text).describe()) << text;
  }
  // Keep excuses values, not syntax: an unclosed array, a missing colon, trailing text and an
  // escape with only three hex digits still fail.
  for (const std::string_view text : {"[1e400", R"(["\ud800)", R"({"\ud800" 1})", "1e400x", R"("\ud80")"}) {
    EXPECT_FALSE(parse_json(text, JsonUnreadable::keep).has_value()) << text;
  }
}

// An error after a kept value is placed in the file's own text, as after a readable value of the
// same length.
TEST(JsonParse, ErrorsAfterKeptValuesNameTheirOwnPlace) {
  // The two texts of a pair have equal length and break at the same unfinished word. Equal
  // messages therefore mean that the kept value did not shift the reported position.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"a": 1e400, "b": tru})", R"({"a": 1e300, "b": tru})"},
      {R"({"a": -1234567890e999, "b": tru})", R"({"a": -1234567890e299, "b": tru})"},
      {R"({"a": "\ud800", "b": tru})", R"({"a": "\u00e9", "b": tru})"},
  };
  for (const auto& [kept, readable] : cases) {
    auto got = parse_json(kept, JsonUnreadable::keep);
    auto want = parse_json(readable, JsonUnreadable::keep);
    ASSERT_FALSE(got) << kept;
    ASSERT_FALSE(want) << readable;
    EXPECT_EQ(got.error(), want.error()) << kept;
  }
}

TEST(JsonParse, KeptUnreadableValuesLeaveTheirNeighboursAlone) {
  auto v = parse_json(R"({"a": [1e400, 5, "\ud800", "x", -1e999, 6], "\udfff": "y", "b": "\u00e9", "\ud800": 7})",
                      JsonUnreadable::keep);
  ASSERT_TRUE(v) << v.error();
  const JsonArray& a = *v->find("a")->as_array();
  ASSERT_EQ(a.size(), 6u);
  EXPECT_EQ(a[0].kind(), JsonValue::Kind::Float);
  EXPECT_EQ(a[1].as_int64(), 5);
  EXPECT_EQ(a[2].kind(), JsonValue::Kind::LoneSurrogate);
  EXPECT_EQ(*a[3].as_string(), "x");
  // An overflowing number still reads as a double, as infinity with its sign.
  EXPECT_EQ(a[4].as_double(), -HUGE_VAL);
  EXPECT_EQ(a[5].as_int64(), 6);
  EXPECT_EQ(*v->find("b")->as_string(), "\xc3\xa9");

  // A key with a lone surrogate is never found, not even by its stand-in text.
  const JsonObject& o = *v->as_object();
  // Both keys with a lone surrogate stay as members of their own, at positions 1 and 3, and are
  // not merged.
  ASSERT_EQ(o.size(), 4u);
  EXPECT_TRUE(o.members()[1].key_lone_surrogate);
  EXPECT_FALSE(o.members()[2].key_lone_surrogate);
  // These bytes are U+FFFD, the replacement character. Looking it up must not hit a damaged key,
  // or a caller would get a value stored under another name.
  EXPECT_EQ(v->find("\xef\xbf\xbd"), nullptr);
  EXPECT_EQ(o.count("\xef\xbf\xbd"), 0u);
  // A record may pass over such members as unknown, even when it declares a field of that name. A
  // map has to turn every key into a string, so it refuses the object.
  EXPECT_TRUE(JsonRecord::open(*v, "struct R", {"a", "b", "\xef\xbf\xbd"}));
  EXPECT_FALSE(map_of(read_any)(*v));
}

// The form of the literal decides the kind, not its value: 1e2 is a Float although it equals 100,
// and 18446744073709551616 stays an Integer although it fits neither 64-bit type.
// 9223372036854775808 is one past the signed range, so only as_uint64 yields it.
TEST(JsonParse, KeepsIntegerLiteralsApartFromFloats) {
  struct Case {
    std::string_view text;
    JsonValue::Kind kind;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
  };
  const Case cases[] = {
      {"0", JsonValue::Kind::Integer, 0, 0u},
      {"-0", JsonValue::Kind::Integer, 0, 0u},
      {"42", JsonValue::Kind::Integer, 42, 42u},
      {"-5", JsonValue::Kind::Integer, -5, std::nullopt},
      {"9223372036854775807", JsonValue::Kind::Integer, INT64_MAX, 9223372036854775807u},
      {"9223372036854775808", JsonValue::Kind::Integer, std::nullopt, 9223372036854775808u},
      {"18446744073709551615", JsonValue::Kind::Integer, std::nullopt, UINT64_MAX},
      {"18446744073709551616", JsonValue::Kind::Integer, std::nullopt, std::nullopt},
      {"-9223372036854775808", JsonValue::Kind::Integer, INT64_MIN, std::nullopt},
      {"-9223372036854775809", JsonValue::Kind::Integer, std::nullopt, std::nullopt},
      {"1.0", JsonValue::Kind::Float, std::nullopt, std::nullopt},
      {"1e2", JsonValue::Kind::Float, std::nullopt, std::nullopt},
      {"1E2", JsonValue::Kind::Float, std::nullopt, std::nullopt},
      {"-2.5", JsonValue::Kind::Float, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    JsonValue v = parsed(c.text);
    EXPECT_EQ(v.kind(), c.kind) << c.text;
    EXPECT_EQ(v.as_int64(), c.i64) << c.text;
    EXPECT_EQ(v.as_uint64(), c.u64) << c.text;
    // A double is available for every number here, if need be rounded, even where both integer
    // accessors give nothing.
    EXPECT_TRUE(v.as_double().has_value()) << c.text;
  }
  EXPECT_DOUBLE_EQ(*parsed("18446744073709551616").as_double(), 18446744073709551616.0);
  EXPECT_DOUBLE_EQ(*parsed("-2.5").as_double(), -2.5);
}

// Duplicates survive parsing so that later stages can choose: a record rejects a repeated field,
// while find and maps take the last one. Here "b" sits at positions 0 and 2, and find returns
// "two".
TEST(JsonParse, KeepsEveryMemberInDocumentOrderAndFindTakesTheLast) {
  JsonValue v = parsed(R"({"b": 1, "a": {"x": []}, "b": "two", "c": null})");
  const JsonObject* o = v.as_object();
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->size(), 4u);
  EXPECT_EQ(o->members()[0].key, "b");
  EXPECT_EQ(o->members()[1].key, "a");
  EXPECT_EQ(o->count("b"), 2u);
  EXPECT_EQ(o->count("zz"), 0u);
  ASSERT_NE(v.find("b"), nullptr);
  EXPECT_EQ(*v.find("b")->as_string(), "two");
  // A member that is null is found and differs from a missing one, for which find returns a null
  // pointer. Calling find on an array also returns a null pointer.
  EXPECT_TRUE(v.find("c")->is_null());
  EXPECT_EQ(v.find("d"), nullptr);
  EXPECT_TRUE(v.find("a")->find("x")->is_array());
  EXPECT_EQ(parsed("[1]").find("a"), nullptr);
  EXPECT_EQ(*parsed(R"("a\u00e9\n\"")").as_string(), "a\xc3\xa9\n\"");
}

TEST(JsonParse, ConvertsToNlohmannWithLaterDuplicatesWinning) {
  // Conversion collapses the duplicates, so z ends as 2, and the output comes out in key order.
  // The 30-digit integer fits no 64-bit type and turns into a double, which loses its last digits.
  nlohmann::json j = to_nlohmann(parsed(R"({"z": 1, "a": [true, null, 1.5, -3, "s"], "z": 2, "big": 123456789012345678901234567890})"));
  EXPECT_EQ(dump_json(j), R"({"a":[true,null,1.5,-3,"s"],"big":1.2345678901234568e29,"z":2})");
}

// Readers never coerce: 1.0 is no integer, 1 is no boolean and null is no string. The 32-bit
// reader takes 4294967295 and refuses the next number up.
TEST(JsonReaders, AcceptOnlyTheirTypeAndRange) {
  const JsonValue one = parsed("1"), neg = parsed("-1"), fl = parsed("1.0"), str = parsed("\"x\""),
                  nul = parsed("null"), tru = parsed("true"), big = parsed("4294967296"), u32max = parsed("4294967295");
  EXPECT_EQ(read_int64(one), 1);
  EXPECT_EQ(read_int64(neg), -1);
  EXPECT_FALSE(read_int64(fl));
  EXPECT_FALSE(read_int64(str));
  EXPECT_FALSE(read_int64(nul));
  EXPECT_FALSE(read_uint64(neg));
  EXPECT_FALSE(read_uint64(fl));
  EXPECT_EQ(read_uint32(u32max), 4294967295u);
  EXPECT_FALSE(read_uint32(big));
  EXPECT_EQ(read_bool(tru), true);
  EXPECT_FALSE(read_bool(nul));
  EXPECT_FALSE(read_bool(one));
  EXPECT_EQ(read_string(str), "x");
  EXPECT_FALSE(read_string(nul));
  // Two layers are at work: the outer result tells whether the read succeeded, the inner optional
  // whether the value was null. value() removes only the outer one.
  EXPECT_EQ(read_nullable_string(nul).value(), std::optional<std::string>());
  EXPECT_EQ(read_nullable_string(str).value(), std::optional<std::string>("x"));
  EXPECT_FALSE(read_nullable_string(one));
  // A wrong kind gives "invalid type", while the right kind outside the range gives "invalid
  // value". The message prints 1.0 as `1`.
  EXPECT_EQ(read_int64(fl).error(), "invalid type: floating point `1`, expected i64");
  EXPECT_EQ(read_uint64(neg).error(), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(read_string(nul).error(), "invalid type: null, expected a string");
}

TEST(JsonReaders, ListsAndMapsCheckEveryElementAndMapsKeepTheLaterValue) {
  auto ids = list_of(read_string)(parsed(R"(["a", "b"])"));
  ASSERT_TRUE(ids);
  EXPECT_EQ(*ids, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(list_of(read_string)(parsed(R"(["a", 1])")));
  EXPECT_FALSE(list_of(read_string)(parsed(R"({"a": "b"})")));

  auto m = map_of(read_int64)(parsed(R"({"b": 1, "a": 2, "b": 3})"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->size(), 2u);
  EXPECT_EQ(m->at("b"), 3);
  // The map is ordered by key, so "a" comes first although the document starts with "b".
  EXPECT_EQ(m->begin()->first, "a");
  // The first "b" is checked even though the second would replace it, so its 1.5 fails the whole
  // map.
  EXPECT_FALSE(map_of(read_int64)(parsed(R"({"b": 1.5, "b": 3})")));
  auto nested = map_of(map_of(read_int64))(parsed(R"({"acc": {"s1": 10}})"));
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->at("acc").at("s1"), 10);
}

// A record of the shape the web service answers with.
struct Link {
  std::string code;
  // Filled from the member expiresIn. Any int64 is accepted, so -5 passes.
  std::int64_t expires = 0;
  std::vector<std::string> accepted;
  bool shared = true;
  // Empty when the document gives null.
  std::optional<std::string> reason;
};

// Reads the fields one after another and returns the first error unchanged, so a text with several
// faults reports just one.
std::expected<Link, std::string> read_link(const JsonValue& v) {
  // The order of this list matters: when the record arrives as an array, its elements are matched
  // to these names by position. The name "struct Link" is what error messages show as expected.
  auto r = JsonRecord::open(v, "struct Link", {"code", "expiresIn", "accepted", "shared", "reason"});
  if (!r) return std::unexpected(r.error());
  Link out;
  auto code = r->required("code", read_string);
  if (!code) return std::unexpected(code.error());
  auto expires = r->required("expiresIn", read_int64);
  if (!expires) return std::unexpected(expires.error());
  auto accepted = r->optional("accepted", list_of(read_string));
  if (!accepted) return std::unexpected(accepted.error());
  // The default covers only a missing member. An explicit null goes to read_bool, which refuses
  // it.
  auto shared = r->optional("shared", read_bool, true);
  if (!shared) return std::unexpected(shared.error());
  // Because of the nullable reader, this field may be missing or null, unlike shared.
  auto reason = r->optional("reason", read_nullable_string);
  if (!reason) return std::unexpected(reason.error());
  return Link{*code, *expires, *accepted, *shared, *reason};
}

// Member order is free and unknown members are skipped, even when they repeat, as "other" does.
// Known fields are strict: a second "code" is an error, and a value of the wrong type is never
// converted.
TEST(JsonRecord, ReadsObjectsLenientlyButStrictlyTyped) {
  struct Case {
    std::string_view text;
    std::string_view error;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"expiresIn": -5, "code": "c"})", ""},
      {R"({"code": "c", "expiresIn": 1, "other": [1, {"x": 2}], "other": null})", ""},
      {R"({"code": "c", "expiresIn": 1, "reason": null, "shared": false})", ""},
      {R"({"code": "c"})", "missing field `expiresIn`"},
      {R"({"code": "c", "expiresIn": 1, "code": "d"})", "duplicate field `code`"},
      {R"({"code": "c", "expiresIn": 1.0})", "invalid type: floating point `1`, expected i64"},
      {R"({"code": "c", "expiresIn": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"code": null, "expiresIn": 1})", "invalid type: null, expected a string"},
      {R"({"code": "c", "expiresIn": 1, "shared": null})", "invalid type: null, expected a boolean"},
      {R"({"code": "c", "expiresIn": 1, "accepted": "a"})", "invalid type: string \"a\", expected a sequence"},
      {R"("text")", "invalid type: string \"text\", expected struct Link"},
      {R"(7)", "invalid type: integer `7`, expected struct Link"},
  };
  for (const Case& c : cases) {
    auto link = read_link(parsed(c.text));
    if (c.error.empty()) {
      EXPECT_TRUE(link.has_value()) << c.text << ": " << link.error();
    } else {
      ASSERT_FALSE(link.has_value()) << c.text;
      EXPECT_EQ(link.error(), c.error) << c.text;
    }
  }
  // The members come in another order than the declared fields, and each value still has to land
  // in its own field.
  auto link = read_link(parsed(R"({"reason": "r", "expiresIn": -5, "code": "c", "accepted": ["x"]})"));
  ASSERT_TRUE(link);
  EXPECT_EQ(link->code, "c");
  EXPECT_EQ(link->expires, -5);
  EXPECT_EQ(link->accepted, std::vector<std::string>{"x"});
  EXPECT_TRUE(link->shared);
  EXPECT_EQ(link->reason, "r");
}

// In an array the position stands for the name. Optional fields at the end may be left out, so two
// elements are enough, but one lacks the required expiresIn and six are too many. Both errors give
// the actual length and the full count of five.
TEST(JsonRecord, ReadsArraysAsFieldsInOrder) {
  auto full = read_link(parsed(R"(["c", 3, ["a"], false, null])"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code, "c");
  EXPECT_EQ(full->expires, 3);
  EXPECT_FALSE(full->shared);

  auto trailing_missing = read_link(parsed(R"(["c", 3])"));
  ASSERT_TRUE(trailing_missing);
  EXPECT_TRUE(trailing_missing->shared);

  auto too_short = read_link(parsed(R"(["c"])"));
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error(), "invalid length 1, expected struct Link with 5 elements");
  auto too_long = read_link(parsed(R"(["c", 3, [], true, null, 6])"));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "invalid length 6, expected struct Link with 5 elements");
  EXPECT_FALSE(read_link(parsed(R"(["c", "3"])")));
}

// One sequence of calls feeds both styles, so they may differ only in whitespace. The writer
// places commas and indentation itself, and empty objects and arrays stay on one line even in the
// pretty style.
TEST(JsonWrite, CompactAndPrettyLayouts) {
  auto build = [](JsonWriter& w) {
    w.begin_object();
    w.key("a").null();
    w.key("b").begin_object().end_object();
    // The unsigned number is the largest uint64, which would not survive a trip through a signed
    // integer or a double.
    w.key("c").begin_array().int64(-1).uint64(18446744073709551615u).boolean(false).end_array();
    // Quote, backslash and control characters are escaped, while valid UTF-8 passes through as it
    // is.
    w.key("d").begin_object().key("x").string("q\"\\\n\x01\xc3\xa9").end_object();
    w.key("e").begin_array().end_array();
    w.end_object();
  };
  JsonWriter compact;
  build(compact);
  EXPECT_EQ(compact.text(), R"({"a":null,"b":{},"c":[-1,18446744073709551615,false],"d":{"x":"q\"\\\n\u0001é"},"e":[]})");
  JsonWriter pretty(JsonWriter::Style::pretty);
  build(pretty);
  EXPECT_EQ(pretty.text(),
            "{\n"
            "  \"a\": null,\n"
            "  \"b\": {},\n"
            "  \"c\": [\n"
            "    -1,\n"
            "    18446744073709551615,\n"
            "    false\n"
            "  ],\n"
            "  \"d\": {\n"
            "    \"x\": \"q\\\"\\\\\\n\\u0001é\"\n"
            "  },\n"
            "  \"e\": []\n"
            "}");
}

TEST(JsonWrite, MapsInByteOrderAndInvalidUtf8Replaced) {
  nlohmann::json m = nlohmann::json::object();
  m["b"] = 1;
  m["B"] = 2;
  m["a\xc3\xa9"] = 3;
  m["a"] = nlohmann::json::array({1.5, -0.0});
  // Keys sort by byte, not by alphabet: "B" is 0x42 and precedes "a", 0x61, and "aé" follows its
  // own prefix "a" but precedes "b". Negative zero keeps its sign.
  EXPECT_EQ(dump_json(m), R"({"B":2,"a":[1.5,-0.0],"aé":3,"b":1})");
  EXPECT_EQ(dump_json(m, JsonWriter::Style::pretty),
            "{\n  \"B\": 2,\n  \"a\": [\n    1.5,\n    -0.0\n  ],\n  \"a\xc3\xa9\": 3,\n  \"b\": 1\n}");
  std::string out;
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape. The invalid byte turns into U+FFFD, three bytes in UTF-8.
  append_json_string(out, "a\xff" "b");
  EXPECT_EQ(out, "\"a\xef\xbf\xbd" "b\"");
}

// Whole numbers get a trailing .0, so that they parse as Float again and not as Integer. Plain
// notation still holds at 1e15 and at 0.0001, while 1e16 and 1.5e-7 are written with an exponent.
TEST(JsonWrite, DoublesAsShortestDigits) {
  const std::pair<double, std::string_view> cases[] = {
      {0.1, "0.1"},        {100.0, "100.0"},   {-2.25, "-2.25"}, {1e15, "1000000000000000.0"},
      {1e16, "1e16"},      {1.5e-7, "1.5e-7"}, {0.0001, "0.0001"}, {123456.789, "123456.789"},
      {1e300, "1e300"},    {0.0, "0.0"},
  };
  for (auto [v, text] : cases) {
    std::string out;
    append_json_double(out, v);
    EXPECT_EQ(out, text) << v;
  }
  // JSON has no notation for NaN, so null is written and the text stays valid.
  std::string nan;
  append_json_double(nan, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(nan, "null");
}

}  // namespace
}  // namespace qh
