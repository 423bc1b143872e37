/*
 * Runs the Lua assignment parser, its value types, the lookup helpers and the file reader against
 * expected results built by hand. Text goes through parse_lua_assignments into an ordered list of
 * named values, which is compared whole with a tree made by the one-letter builders. The lookup
 * tests query such parsed trees, and the value tests copy, move and overwrite them to check
 * ownership. The last fixture writes real files in a scratch folder and reads them through
 * read_saved_variables, so that parse failures, system errors and the size limit come out as one
 * error type.
 */
#include "savedvars.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "platform/os_name.hpp"
#include "scratch_dir.hpp"
#include "text.hpp"

namespace qh {
namespace {

// Tree builders for the expected values.
LuaValue Nil() { return LuaValue(); }
LuaValue B(bool b) { return LuaValue::boolean(b); }
LuaValue N(double d) { return LuaValue::number(d); }
LuaValue S(std::string s) { return LuaValue::string(std::move(s)); }
// In E(0, ...) the literal 0 could also become a std::string by way of a null pointer, but the
// plain integer conversion ranks higher, so this overload is taken.
LuaEntry E(std::int64_t k, LuaValue v) { return LuaEntry{LuaKey::integer(k), std::move(v)}; }
LuaEntry E(std::string k, LuaValue v) { return LuaEntry{LuaKey::name(std::move(k)), std::move(v)}; }
LuaValue T(std::vector<LuaEntry> entries) { return LuaValue::table(LuaTable{std::move(entries)}); }
// Gives a nested braced list its type where the target cannot be deduced. Order and repeated names
// are kept, as the parser's result is compared entry by entry.
LuaAssignments A(std::vector<LuaAssignment> list) { return list; }

// UTF-8 for U+FFFD, which the expected strings hold in place of bytes that do not form valid
// UTF-8.
const std::string fffd = "\xEF\xBF\xBD";
constexpr double inf = std::numeric_limits<double>::infinity();
// Whole-number keys outside the 64-bit range are expected to stop at these two limits: [1e300]
// becomes int_max and [-1e300] becomes int_min.
constexpr std::int64_t int_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t int_min = std::numeric_limits<std::int64_t>::min();

struct TreeCase {
  std::string input;
  LuaAssignments tree;
};

// Every case runs even if an earlier one fails: a parse failure is recorded without ending the
// test, and the loop moves on before the missing value could be dereferenced.
void expect_trees(const std::vector<TreeCase>& cases) {
  for (const auto& c : cases) {
    const auto got = parse_lua_assignments(c.input);
    if (!got) {
      ADD_FAILURE() << "input: " << c.input << "\nfailed: " << got.error().message << " at " << got.error().line << ":"
                    << got.error().column;
      continue;
    }
    EXPECT_TRUE(*got == c.tree) << "input: " << c.input;
  }
}

// A long comment closes only on a bracket with the same number of '=' signs, so "]]" inside
// "--[==[" is still comment. An opening that is never completed, such as "--[==", falls back to a
// line comment and is no error.
TEST(ParseLuaAssignments, EmptyAndCommentOnlyFilesGiveNoAssignments) {
  expect_trees({
      {"", {}},
      {" \t\r\n\v\f", {}},
      {";; -- a comment\n--[[ long\n comment ]]; --[==[ ]] ]==]", {}},
      {"\xEF\xBB\xBF", {}},
      {"-- comment to the end", {}},
      {"--[", {}},          // '[' as the last byte: a line comment
      {"--[==", {}},        // run of '=' reaching the end
      {"--[=x ]] \n", {}},  // no second '[': a line comment
  });
}

// Entries stay in source order and duplicates are kept: {10, [1] = 20} gives two entries with key
// 1. Keys are normalised on the way in. Whole numbers become integer keys, so 0x10 is 16 and -0 is
// 0, while fractions, booleans and non-finite numbers become names such as "1.5", "true" and
// "NaN". The byte-order mark is a separate literal before "a=1" because 'a' is a hex digit and
// would be taken into the \xBF escape.
TEST(ParseLuaAssignments, BuildsTrees) {
  expect_trees({
      {"a = 1 b = 'x'; c = true d = false e = nil",
       A({{"a", N(1)}, {"b", S("x")}, {"c", B(true)}, {"d", B(false)}, {"e", Nil()}})},
      {"inf = inf nan_ = 2", A({{"inf", N(inf)}, {"nan_", N(2)}})},
      {"QuillhavenDB = {} QuillhavenDB = 5", A({{"QuillhavenDB", T({})}, {"QuillhavenDB", N(5)}})},
      {"t = {1, nil, 3}", A({{"t", T({E(1, N(1)), E(2, Nil()), E(3, N(3))})}})},
      {"t = {[2] = 20, [1] = 10}", A({{"t", T({E(2, N(20)), E(1, N(10))})}})},
      {"t = {10, [1] = 20}", A({{"t", T({E(1, N(10)), E(1, N(20))})}})},
      {"t = {[1.5] = 1, [true] = 2, [1e300] = 3}", A({{"t", T({E("1.5", N(1)), E("true", N(2)), E(int_max, N(3))})}})},
      {"t = {[-2.25] = 1, [1e-7] = 2, [inf] = 3, [-inf] = 4, [nan] = 5, [-1e300] = 6, [-0] = 7, [false] = 8}",
       A({{"t", T({E("-2.25", N(1)), E("0.0000001", N(2)), E("inf", N(3)), E("-inf", N(4)), E("NaN", N(5)),
                   E(int_min, N(6)), E(0, N(7)), E("false", N(8))})}})},
      {"t = {[ \"k\" ] = 1, ['j'] = 2, [ [[long]] ] = 3, [0x10] = 4}",
       A({{"t", T({E("k", N(1)), E("j", N(2)), E("long", N(3)), E(16, N(4))})}})},
      // Named entries: any identifier, blanks and line ends allowed before '='.
      {"t = {true = 1, nil = 2, x\n\t\r = 3, y=4}",
       A({{"t", T({E("true", N(1)), E("nil", N(2)), E("x", N(3)), E("y", N(4))})}})},
      // Positional counter runs over nil values and skips keyed entries.
      {"t = {nil, x = 1, 'b'; [[c]],}", A({{"t", T({E(1, Nil()), E("x", N(1)), E(2, S("b")), E(3, S("c"))})}})},
      {"t = {{}, {{1}}}", A({{"t", T({E(1, T({})), E(2, T({E(1, T({E(1, N(1))}))}))})}})},
      // Comments stand wherever space may.
      {"a --c\n = --[==[ x ]] ]==] { --[[ ]] 1 -- [1]\n, } -- end", A({{"a", T({E(1, N(1))})}})},
      {"\xEF\xBB\xBF"
       "a=1",
       A({{"a", N(1)}})},
      {"a=1;;b=2", A({{"a", N(1)}, {"b", N(2)}})},
  });
}

// Comparing these trees needs more than == on doubles, which would call 0 and -0 equal and nan
// unequal to itself. Overflow gives infinity and underflow a zero that keeps its sign; the
// exponent may have more digits than an integer type can hold. For hex, leading zeros do not count
// towards the size, so 23 digits ending in 1 are read as 1, and sixteen F digits give the double
// nearest to 2^64 - 1, which is 2^64.
TEST(ParseLuaAssignments, ReadsNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  expect_trees({
      {"a = 0", A({{"a", N(0)}})},
      {"a = -0", A({{"a", N(-0.0)}})},  // negative zero, told apart bit for bit
      {"a = -0.0", A({{"a", N(-0.0)}})},
      {"a = 42", A({{"a", N(42)}})},
      {"a = 1234567890123456789", A({{"a", N(1234567890123456789.0)}})},
      {"a = 0.1", A({{"a", N(0.1)}})},
      {"a = 5.", A({{"a", N(5)}})},
      {"a = .5", A({{"a", N(0.5)}})},
      {"a = -.5", A({{"a", N(-0.5)}})},
      {"a = 1e5", A({{"a", N(1e5)}})},
      {"a = 1E+05", A({{"a", N(1e5)}})},
      {"a = 2.5e-3", A({{"a", N(2.5e-3)}})},
      {"a = 1e400", A({{"a", N(inf)}})},
      {"a = -1e400", A({{"a", N(-inf)}})},
      {"a = 123.4e99999999999999999999", A({{"a", N(inf)}})},
      {"a = 1e-400", A({{"a", N(0)}})},
      {"a = -1e-400", A({{"a", N(-0.0)}})},
      {"a = 0.000001e-320", A({{"a", N(0)}})},
      {"a = 1e-310", A({{"a", N(1e-310)}})},  // subnormal, not zero
      {"a = 0x10", A({{"a", N(16)}})},
      {"a = -0x10", A({{"a", N(-16)}})},
      {"a = 0XfF", A({{"a", N(255)}})},
      {"a = 0xFFFFFFFFFFFFFFFF", A({{"a", N(18446744073709551615.0)}})},
      {"a = 0x00000000000000000000001", A({{"a", N(1)}})},
      {"a = inf", A({{"a", N(inf)}})},
      {"a = -inf", A({{"a", N(-inf)}})},
      {"a = nan", A({{"a", N(nan)}})},
      {"a = -nan", A({{"a", N(nan)}})},  // not negated
      {"a = {0x1,-2}", A({{"a", T({E(1, N(1)), E(2, N(-2))})}})},
  });
}

// Decimal escapes take at most three digits, so \0067 is byte 6 followed by '7'; the expected
// literal is split because \x06 would swallow that 7. UTF-8 is judged after escapes are decoded:
// \195\169 forms one valid character, while a lone \255 is replaced. An escaped line end becomes
// one \n, whether written \n, \r or \r\n. A long string drops one line end right after its
// opening, so [[\n\nx]] keeps the second, and \n\r does not count as a pair.
TEST(ParseLuaAssignments, ReadsStrings) {
  expect_trees({
      {R"(a = "it's" b = 'say "hi"')", A({{"a", S("it's")}, {"b", S("say \"hi\"")}})},
      {R"(a = "\a\b\f\n\r\t\v\\\"\'")", A({{"a", S("\a\b\f\n\r\t\v\\\"'")}})},
      {R"(a = "\65\066\0067")", A({{"a", S("AB\x06"
                                           "7")}})},
      {R"(a = "\0x\255")", A({{"a", S(std::string("\0x", 2) + fffd)}})},
      {R"(a = "\195\169")", A({{"a", S("\xC3\xA9")}})},
      {"a = \"x\\\ny\"", A({{"a", S("x\ny")}})},
      {"a = \"x\\\r\ny\"", A({{"a", S("x\ny")}})},
      {"a = \"x\\\ry\"", A({{"a", S("x\ny")}})},
      {"a = \"x\ry\"", A({{"a", S("x\ry")}})},  // a raw carriage return is content
      {"a = \"\xFF\xFE\"", A({{"a", S(fffd + fffd)}})},
      {"a = 'caf\xC3\xA9'", A({{"a", S("caf\xC3\xA9")}})},
      {"a = ''", A({{"a", S("")}})},
      {"a = [[]]", A({{"a", S("")}})},
      {"a = [==[\n]]]==]", A({{"a", S("]]")}})},
      {"a = [[\r\nx]]", A({{"a", S("x")}})},
      {"a = [[\rx]]", A({{"a", S("x")}})},
      {"a = [[\n\rx]]", A({{"a", S("\rx")}})},
      {"a = [[\n\nx]]", A({{"a", S("\nx")}})},
      {"a = [=[a]]b]==]c]=]", A({{"a", S("a]]b]==]c")}})},
      {"a = [[\\n \"raw\"]]", A({{"a", S("\\n \"raw\"")}})},
      {"a = [[\xC0\xAF]]", A({{"a", S(fffd + fffd)}})},
      // Longer texts, with the end, an escape or a high byte past the first eight bytes.
      {"a = 'abcdefghijklmnopqrstuvwxyz'", A({{"a", S("abcdefghijklmnopqrstuvwxyz")}})},
      {"a = \"0123456789abcdef\\n\"", A({{"a", S("0123456789abcdef\n")}})},
      {"a = '01234567\xFF' b = '0123456789abcde\xC3\xA9'",
       A({{"a", S("01234567" + fffd)}, {"b", S("0123456789abcde\xC3\xA9")}})},
      {"a = {\t\t\t\t\t\t\t\t\t\t'x', \t\t\t\t\t\t\t\t -- c\n\t\t\t\t\t\t\t\t\t\t\t\t'y'}",
       A({{"a", T({E(1, S("x")), E(2, S("y"))})}})},
  });
}

// Lines and columns count from 1, and columns count bytes, not characters.
struct FailureCase {
  std::string input;
  std::string message;
  std::uint32_t line;
  std::uint32_t column;
};

// The position depends on the kind of failure. Unclosed strings, comments and tables point at
// their opening, so "a = {{}" reports the outer brace in column 5. An unknown escape points at its
// backslash, but one above 255 at its first digit: in 'x\256' that is column 8. A bad negative
// number points at the sign, though its message leaves the sign out. A stray byte is shown as the
// character with that code, so 0xC3 appears as the two bytes C3 83.
TEST(ParseLuaAssignments, ReportsFailuresWithLineAndColumn) {
  const FailureCase cases[] = {
      {"1", "se esperaba un nombre", 1, 1},
      {"a = 1 \xC3\xA9", "se esperaba un nombre", 1, 7},
      {"nil = 1", "se esperaba un nombre de variable", 1, 1},
      {"x = 1 true = 1", "se esperaba un nombre de variable", 1, 7},
      {"a 1", "se esperaba «=» (el archivo solo puede tener asignaciones)", 1, 3},
      {"a", "se esperaba «=» (el archivo solo puede tener asignaciones)", 1, 2},
      {"a.b = 1", "se esperaba «=» (el archivo solo puede tener asignaciones)", 1, 2},
      {"a =", "el archivo se acaba donde se esperaba un valor", 1, 4},
      {"a = -- nothing\n", "el archivo se acaba donde se esperaba un valor", 2, 1},
      {"a = +1", "carácter inesperado «+»", 1, 5},
      {"a = }", "carácter inesperado «}»", 1, 5},
      {"a = \xC3\xA9", "carácter inesperado «\xC3\x83»", 1, 5},
      {"a = [x]", "carácter inesperado «[»", 1, 5},
      {"a = {1,,}", "carácter inesperado «,»", 1, 8},
      {"a = {;}", "carácter inesperado «;»", 1, 6},
      {"a = foo", "«foo» no es un valor (aquí no puede haber código)", 1, 5},
      {"a = {x == 1}", "«x» no es un valor (aquí no puede haber código)", 1, 6},
      {"a = {x\f= 1}", "«x» no es un valor (aquí no puede haber código)", 1, 6},
      {"a = {x -- c\n = 1}", "«x» no es un valor (aquí no puede haber código)", 1, 6},
      {"a = 1.2.3", "número que no vale «1.2.3»", 1, 5},
      {"a = -1.2.3", "número que no vale «1.2.3»", 1, 5},
      {"a = .", "número que no vale «.»", 1, 5},
      {"a = 1e", "número que no vale «1e»", 1, 5},
      {"a = 1e+ ", "número que no vale «1e+»", 1, 5},
      {"a = -e5", "número que no vale «e5»", 1, 5},
      {"a = -", "número que no vale «»", 1, 5},
      {"a = 12abc", "número que no vale", 1, 5},
      {"a = 1_", "número que no vale", 1, 5},
      {"a = 1ex", "número que no vale", 1, 5},
      {"a = -x", "número que no vale", 1, 5},
      {"a = -infinity", "número que no vale", 1, 5},
      {"a = -no", "número que no vale", 1, 5},
      {"a = 0x", "número hexadecimal que no vale", 1, 5},
      {"a = -0xg", "número hexadecimal que no vale", 1, 5},
      {"a = 0x10000000000000000", "número hexadecimal que no vale", 1, 5},
      {"a = {0x1G}", "se esperaba «,» o «}»", 1, 9},
      {"a = 'abc", "cadena sin cerrar", 1, 5},
      {"a = \"ab\ncd\"", "cadena sin cerrar", 1, 5},
      {"a = 'ab\\", "cadena sin cerrar", 1, 5},
      {"a = 'ab\\'", "cadena sin cerrar", 1, 5},
      {"a = '\\q'", "escape desconocido «\\q»", 1, 6},
      {"a = '\\x41'", "escape desconocido «\\x»", 1, 6},
      {"a = '\\\xC3'", "escape desconocido «\\\xC3\x83»", 1, 6},
      {"a = 'x\\256'", "escape \\ddd mayor que 255", 1, 8},
      {"a = '\\999'", "escape \\ddd mayor que 255", 1, 7},
      {"a = [==[ x ]=]", "cadena larga sin cerrar", 1, 5},
      {"a = [[ x ]", "cadena larga sin cerrar", 1, 5},
      {"a = 1 --[[ x ]=]", "comentario largo sin cerrar", 1, 7},
      {"a = {1, 2", "tabla sin cerrar", 1, 5},
      {"a = {", "tabla sin cerrar", 1, 5},
      {"a = {{}", "tabla sin cerrar", 1, 5},
      {"a = {[1 = 2}", "se esperaba «]»", 1, 9},
      {"a = {['k'", "se esperaba «]»", 1, 10},
      {"a = {[1] 2}", "se esperaba «=»", 1, 10},
      {"a = {[nil] = 1}", "clave de tabla que no vale", 1, 7},
      {"a = {[ {} ] = 1}", "clave de tabla que no vale", 1, 7},
      {"a = {[] = 1}", "carácter inesperado «]»", 1, 7},
      {"a = {1 2}", "se esperaba «,» o «}»", 1, 8},
      {"a = {x = 1 = 2}", "se esperaba «,» o «}»", 1, 12},
      // The fifth byte of the third line.
      {"a = 1\nb = 2\nc = ?", "carácter inesperado «?»", 3, 5},
      // The byte-order mark counts on the first line.
      {"\xEF\xBB\xBF"
       "a ?",
       "se esperaba «=» (el archivo solo puede tener asignaciones)", 1, 6},
      // The end of the file counts every line feed.
      {"a =\n\n", "el archivo se acaba donde se esperaba un valor", 3, 1},
      {"a = {\r\n\t1,\r\n\t2 3", "se esperaba «,» o «}»", 3, 4},
  };
  for (const auto& c : cases) {
    const auto got = parse_lua_assignments(c.input);
    // Stops the whole test if an input parses, as there is then no error to read in the comparison
    // below.
    ASSERT_FALSE(got.has_value()) << "input: " << c.input;
    EXPECT_EQ(got.error(), (LuaParseError{c.message, c.line, c.column}))
        << "input: " << c.input << "\ngot: " << got.error().message;
  }
}

// Tables are walked down through their first entry to count the levels really built, so a parser
// that accepted the text but dropped inner tables would be noticed.
TEST(ParseLuaAssignments, NestsTwoHundredTablesButNotMore) {
  auto nested = [](int n) { return "a = " + std::string(n, '{') + std::string(n, '}'); };
  const auto ok = parse_lua_assignments(nested(lua_max_depth));
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  // Points into the tree held by ok, which must stay alive during the walk.
  const LuaValue* v = &(*ok)[0].second;
  int depth = 0;
  while (v->is_table()) {
    ++depth;
    // The innermost table is empty and has no entries[0]. It has already been counted, so for "a =
    // {{}}" the depth is 2.
    if (v->as_table().entries.empty()) break;
    v = &v->as_table().entries[0].value;
  }
  EXPECT_EQ(depth, lua_max_depth);

  const auto bad = parse_lua_assignments(nested(lua_max_depth + 1));
  ASSERT_FALSE(bad.has_value());
  // "a = " takes four bytes, so the brace of level k is in column 4 + k. The error points at the
  // first brace over the limit: if the limit were 3, that would be column 8.
  EXPECT_EQ(bad.error(), (LuaParseError{"demasiadas tablas dentro de tablas", 1, 4 + lua_max_depth + 1}));

  // A table used as a key counts too.
  const auto key = parse_lua_assignments("a = " + std::string(lua_max_depth - 1, '{') + "{[{}] = 1}" +
                                         std::string(lua_max_depth - 1, '}'));
  ASSERT_FALSE(key.has_value());
  // The outer braces and the table holding the key reach the limit exactly, and the {} in brackets
  // goes one over. A table is not a valid key in any case, so the message has to be compared to
  // show that the depth check came first.
  EXPECT_EQ(key.error().message, "demasiadas tablas dentro de tablas");
}

// x = and ['x'] = write the same key, so three entries compete for "a" and the last, 3, is found.
// Name and integer keys are looked up apart, but a fractional key such as 1.5 is stored as a name
// and is found through get.
TEST(LuaLookups, LastEntryWins) {
  const auto parsed = parse_lua_assignments("t = {a = 1, [1] = 'x', a = 2, ['a'] = 3, [1] = 'y', [1.5] = 4}");
  ASSERT_TRUE(parsed.has_value());
  const LuaTable& t = (*parsed)[0].second.as_table();
  ASSERT_NE(t.get("a"), nullptr);
  EXPECT_EQ(*t.get("a"), N(3));
  ASSERT_NE(t.get_int(1), nullptr);
  EXPECT_EQ(*t.get_int(1), S("y"));
  EXPECT_EQ(t.get("1"), nullptr);  // integer keys are not names
  ASSERT_NE(t.get("1.5"), nullptr);
  EXPECT_EQ(*t.get("1.5"), N(4));
  EXPECT_EQ(t.get("b"), nullptr);
  EXPECT_EQ(t.get_int(2), nullptr);
}

TEST(LuaLookups, GlobalIsItsLastAssignment) {
  const auto parsed = parse_lua_assignments("QuillhavenDB = {} Other = 1 QuillhavenDB = 5");
  ASSERT_TRUE(parsed.has_value());
  // The parser keeps both assignments to QuillhavenDB; choosing the last one is left to
  // lua_global.
  ASSERT_EQ(parsed->size(), 3u);
  ASSERT_NE(lua_global(*parsed, "QuillhavenDB"), nullptr);
  EXPECT_EQ(*lua_global(*parsed, "QuillhavenDB"), N(5));
  EXPECT_EQ(lua_global(*parsed, "Missing"), nullptr);
}

// The last entry for an index is settled before nil is considered. In {1, 2, 3, [2] = nil} index 2
// ends up nil, so the list stops after 1 although index 3 has a value. In {[1] = nil, 'a'} the
// later positional value wins and the list goes on. Keys below 1, names and fractions play no
// part, and a key far past the end adds nothing.
TEST(LuaLookups, ListRunsFromOneToFirstMissingOrNil) {
  struct Case {
    std::string table;
    std::vector<LuaValue> list;
  };
  const Case cases[] = {
      {"{}", {}},
      {"{1, nil, 3}", {N(1)}},
      {"{nil, 2}", {}},
      {"{[2] = 20, [1] = 10}", {N(10), N(20)}},
      {"{10, [1] = 20}", {N(20)}},
      {"{1, 2, 3, [2] = nil}", {N(1)}},  // a later nil ends the list
      {"{[1] = nil, 'a'}", {S("a")}},    // a later value fills the index
      {"{[0] = 0, [-1] = 1, x = 2, [1.5] = 3, 'a', 'b'}", {S("a"), S("b")}},
      {"{[1] = 1, [3] = 3}", {N(1)}},
      {"{[3] = 'c', [2] = 'b', [1] = 'a', [4] = 'd'}", {S("a"), S("b"), S("c"), S("d")}},
      {"{'a', [9223372036854775807] = 1}", {S("a")}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_lua_assignments("t = " + c.table);
    ASSERT_TRUE(parsed.has_value()) << c.table;
    const auto list = lua_list((*parsed)[0].second.as_table());
    std::vector<LuaValue> values;
    // The list holds pointers, not values, so the parsed tree must outlive it; the values are
    // copied here only for the comparison.
    for (const LuaValue* v : list) values.push_back(*v);
    EXPECT_TRUE(values == c.list) << c.table;
  }
}

TEST(LuaLookups, ListOfManyEntriesInReverseOrder) {
  constexpr int n = 5000;
  std::string text = "t = {";
  // Writes the highest index first, so entry order is the exact opposite of list order. Each item
  // ends in a comma, and the one before the closing brace is accepted.
  for (int i = n; i >= 1; --i) text += "[" + std::to_string(i) + "] = " + std::to_string(i * 2) + ",";
  text += "}";
  const auto parsed = parse_lua_assignments(text);
  ASSERT_TRUE(parsed.has_value());
  const auto list = lua_list((*parsed)[0].second.as_table());
  ASSERT_EQ(list.size(), static_cast<std::size_t>(n));
  // Index i + 1 holds twice itself, so list[0] is 2 and list[4999] is 10000. The size check above
  // keeps the indexing in range, and ASSERT ends the loop at the first mismatch.
  for (int i = 0; i < n; ++i) ASSERT_EQ(list[static_cast<std::size_t>(i)]->as_number(), 2.0 * (i + 1));
}

TEST(LuaValues, CopiesAndMovesKeepTheTreeIntact) {
  auto parsed = parse_lua_assignments("t = {name = 'x', [\"name\"] = 'x', {inner = {1, 'x'}}, k = true}");
  ASSERT_TRUE(parsed.has_value());
  const LuaValue expected = (*parsed)[0].second;  // a deep copy
  LuaValue copy = expected;
  parsed = LuaAssignments{};  // the copies share nothing that this frees
  EXPECT_TRUE(copy == expected);
  EXPECT_EQ(copy.as_table().entries[0].key.as_name(), "name");
  EXPECT_EQ(*copy.as_table().get("name"), S("x"));

  // A value may take over a part of itself.
  LuaValue inner = copy.as_table().entries[2].value;
  // The source lies inside the destination, so an assignment that freed the old tree before taking
  // the new value would read freed memory. Entry 2 is the positional table, and copy becomes
  // {inner = {1, 'x'}}.
  copy = std::move(copy.as_table().entries[2].value);
  EXPECT_TRUE(copy == inner);
  LuaValue& first = copy.as_table().entries[0].value;
  // The same one level down, through a reference into the tree: first goes from {1, 'x'} to its
  // own first element, 1.
  first = std::move(first.as_table().entries[0].value);
  EXPECT_EQ(first, N(1));

  LuaKey key = LuaKey::name("k");
  LuaKey other = key;
  // Changing a key's kind must release its own text only; other was copied from it and still has
  // to read "k".
  key = LuaKey::integer(3);
  EXPECT_EQ(other.as_name(), "k");
  EXPECT_EQ(key.as_int(), 3);
  other = std::move(key);
  EXPECT_TRUE(other == LuaKey::integer(3));
}

TEST(LuaValues, IntegerKeysKeepEverySixtyFourBitValue) {
  constexpr std::int64_t edge = std::int64_t{1} << 62;  // the widest keys need more than one word
  // Takes values on both sides of 2^62 and of -2^62, plus the extremes and the small keys 0 and
  // -1, since the way a key is stored may change at those edges.
  for (const std::int64_t k : {std::int64_t{0}, std::int64_t{-1}, edge - 1, edge, -edge, -edge - 1, int_max, int_min}) {
    const LuaKey key = LuaKey::integer(k);
    LuaKey copy = key;
    EXPECT_TRUE(copy.is_int()) << k;
    EXPECT_EQ(copy.as_int(), k);
    EXPECT_TRUE(copy == key) << k;
    // Flipping the lowest bit gives a neighbouring key without overflow, even at the ends: int_max
    // becomes int_max - 1 and int_min becomes int_min + 1. A key that lost its low bit would
    // compare equal here.
    EXPECT_FALSE(copy == LuaKey::integer(k ^ 1)) << k;
    copy = LuaKey::name("k");
    EXPECT_EQ(key.as_int(), k);
  }
}

TEST(LuaValues, EntriesGrowLikeAVector) {
  LuaTable t;
  t.entries.push_back(E("first", S("x")));
  // Each push may move the entries while its argument still lives among them.
  for (int i = 1; i < 100; ++i) t.entries.push_back(t.entries[0]);
  t.entries.emplace_back(LuaKey::integer(int_min), T({E(1, N(2))}));
  // One first entry, 99 copies of it and the int_min entry make 101, so the copies fill indices 0
  // to 99 and the last entry is at 100.
  ASSERT_EQ(t.entries.size(), 101u);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(t.entries[i], E("first", S("x"))) << i;
  EXPECT_EQ(*t.get_int(int_min), T({E(1, N(2))}));

  LuaTable copy = t;
  EXPECT_TRUE(copy == t);
  // Changes the copy alone. If the two tables shared storage, the comparison below would still
  // find them equal.
  copy.entries[100].value = N(3);
  EXPECT_FALSE(copy == t);
  t = std::move(copy);
  EXPECT_EQ(*t.get_int(int_min), N(3));
  EXPECT_TRUE((LuaTable{}) == (LuaTable{{}}));
}

// The as_ accessors require the right kind and throw otherwise, while if_string returns null, so
// callers that cannot be sure of the kind can test the pointer.
TEST(LuaValues, WrongKindAccessThrows) {
  EXPECT_THROW((void)N(1).as_string(), std::bad_variant_access);
  EXPECT_THROW((void)S("x").as_table(), std::bad_variant_access);
  EXPECT_THROW((void)LuaKey::integer(1).as_name(), std::bad_variant_access);
  EXPECT_THROW((void)LuaKey::name("a").as_int(), std::bad_variant_access);
  EXPECT_EQ(N(1).if_string(), nullptr);
  ASSERT_NE(S("x").if_string(), nullptr);
  // The pointer leads into a temporary value that lives only to the end of the full expression, so
  // it is read at once and not kept.
  EXPECT_EQ(*S("x").if_string(), "x");
}

// Sizes are shown in whole units of 2^20 bytes, rounded down. One byte over the limit, 67108865,
// therefore still reads as 64 MB, and one byte under 200 MB reads as 199.
TEST(SavedVariablesError, DisplayTexts) {
  EXPECT_EQ((SavedVariablesError{SavedVariablesError::TooLarge{67108865}}).display(),
            "el archivo es demasiado grande (64 MB; el tope es 64 MB)");
  EXPECT_EQ((SavedVariablesError{SavedVariablesError::TooLarge{(200ull << 20) - 1}}).display(),
            "el archivo es demasiado grande (199 MB; el tope es 64 MB)");
  // A read error is the system's number, named in the system's words.
  EXPECT_EQ((SavedVariablesError{SavedVariablesError::Read{2}}).display(),
            "no se puede leer: " + os_error_text({2, std::system_category()}));
  EXPECT_EQ((SavedVariablesError{LuaParseError{"tabla sin cerrar", 3, 5}}).display(),
            "no se entiende: línea 3, columna 5: tabla sin cerrar");
}

class ReadSavedVariables : public ::testing::Test {
 protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    // Binary mode keeps \n as one byte on Windows, so sizes and contents are exactly those given.
    // The temporary stream closes at the end of the statement, before the path is used.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A file of `size` bytes that is mostly a hole: `head` at the start, `tail` at the end.
  std::filesystem::path sparse(const std::string& name, std::uint64_t size, const std::string& head,
                               const std::string& tail) {
    const auto path = write(name, head);
    // Extends the file with zero bytes up to its final size, which must be at least head and tail
    // together.
    std::filesystem::resize_file(path, size);
    // Opening for both reading and writing keeps the contents; an output stream alone would
    // truncate the file to nothing.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    // Starts the tail so that its last byte is the last byte of the file, leaving the size
    // unchanged.
    file.seekp(static_cast<std::streamoff>(size - tail.size()));
    file << tail;
    EXPECT_TRUE(file.good()) << path;
    return path;
  }
  // Must be declared before dir_, which is initialised from it, as members are built in order of
  // declaration.
  testing::ScratchDir scratch_{"qh-savedvars"};
  std::filesystem::path dir_ = scratch_.path();
};

TEST_F(ReadSavedVariables, ReadsAFile) {
  const auto got = read_saved_variables(write("Quillhaven.lua", "\xEF\xBB\xBFQuillhavenDB = {\n\t[\"v\"] = 2,\n}\n"));
  ASSERT_TRUE(got.has_value()) << got.error().display();
  EXPECT_TRUE(*got == A({{"QuillhavenDB", T({E("v", N(2))})}}));
}

TEST_F(ReadSavedVariables, ParseFailureCarriesLineAndColumn) {
  const auto got = read_saved_variables(write("bad.lua", "a = {\n\t1,\n\t2 3\n}\n"));
  ASSERT_FALSE(got.has_value());
  // The tab counts as one column: on the third line it is column 1, the 2 is column 2 and the
  // unexpected 3 is column 4.
  EXPECT_EQ(got.error().display(), "no se entiende: línea 3, columna 4: se esperaba «,» o «}»");
}

TEST_F(ReadSavedVariables, MissingFileOrFolderIsARead) {
  const auto missing = read_saved_variables(dir_ / "absent.lua");
  ASSERT_FALSE(missing.has_value());
  ASSERT_TRUE(std::holds_alternative<SavedVariablesError::Read>(missing.error().v));
  const std::error_code absent(std::get<SavedVariablesError::Read>(missing.error().v).os_error, std::system_category());
  // Comparing with std::errc goes through the error category, so the Windows code and the POSIX
  // errno for a missing file both match.
  EXPECT_EQ(absent, std::errc::no_such_file_or_directory);
  EXPECT_EQ(missing.error().display(), "no se puede leer: " + os_error_text(absent));

  // A folder exists but cannot be read as a file; it must come back as a read error with the
  // system's code and not as an empty file.
  const auto folder = read_saved_variables(dir_);
  ASSERT_FALSE(folder.has_value());
  ASSERT_TRUE(std::holds_alternative<SavedVariablesError::Read>(folder.error().v));
  // Windows will not open a folder as a file at all.
  EXPECT_EQ(std::error_code(std::get<SavedVariablesError::Read>(folder.error().v).os_error, std::system_category()),
            os_name() == "windows" ? std::errc::permission_denied : std::errc::is_a_directory);
}

TEST_F(ReadSavedVariables, RefusesAFileJustOverSixtyFourMiB) {
  const auto got = read_saved_variables(sparse("big.lua", saved_variables_max_size + 1, "a = 1 --[[", "]]"));
  ASSERT_FALSE(got.has_value());
  ASSERT_TRUE(std::holds_alternative<SavedVariablesError::TooLarge>(got.error().v));
  // The error carries the exact size in bytes, 64 * 2^20 + 1, which the rounded display text
  // cannot show.
  EXPECT_EQ(std::get<SavedVariablesError::TooLarge>(got.error().v).size, 67108865u);
  EXPECT_EQ(got.error().display(), "el archivo es demasiado grande (64 MB; el tope es 64 MB)");
}

TEST_F(ReadSavedVariables, AcceptsExactlySixtyFourMiB) {
  // The hole reads as zero bytes inside one long comment.
  const auto got = read_saved_variables(sparse("limit.lua", saved_variables_max_size, "a = 1 --[[", "]] b = 2"));
  ASSERT_TRUE(got.has_value()) << got.error().display();
  // The limit itself is allowed. Finding b, which is written in the last bytes, shows that the
  // file was read to its end and that zero bytes do not cut the text short.
  EXPECT_TRUE(*got == A({{"a", N(1)}, {"b", N(2)}}));
}

}  // namespace
}  // namespace qh
