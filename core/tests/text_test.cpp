#include "text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "unicode.hpp"

namespace qh {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"x\xE2\x82", "x" + r},                      // truncated sequence at the end: one
      {"\xC0\xAF", r + r},                         // overlong lead byte: two
      {"\xED\xA0\x80", r + r + r},                 // surrogate: three
      {"\xFF\xFE", r + r},                         // never valid: two
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},  // four-byte sequence kept
      {"\xF4\x90\x80\x80", r + r + r + r},         // above U+10FFFF
      {"a\x80"
       "b",
       "a" + r + "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.in;
}

TEST(OsErrorText, NamesMessageAndCode) {
  const std::string text = os_error_text(2);
  EXPECT_NE(text.find("No such file or directory"), std::string::npos);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
}

TEST(ShortestDecimal, PositionalWithoutExponent) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {0.5, "0.5"},
      {-2.25, "-2.25"},
      {1e-7, "0.0000001"},
      {100.0, "100"},
      {1.5e20, "150000000000000000000"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {-0.0, "-0"},
      {5e-324,
       "0.000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
       "000000000000000000000000005"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.in), c.out) << c.in;
}

// Values with a few decimals take a quicker way to their digits; values beside them, and
// values whose digits need more than 15 places, the general one. Both must agree.
TEST(ShortestDecimal, FewDecimalsAndTheirNeighbours) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {1234.56, "1234.56"},
      {0.3, "0.3"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.07, "-0.07"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {2.675, "2.675"},
      {100.25, "100.25"},
      {1e15, "1000000000000000"},
      {999999999999999.9, "999999999999999.9"},
      {123456789012345.6, "123456789012345.6"},
      {4503599627370497.0, "4503599627370497"},
      {std::nextafter(1234.56, 2000.0), "1234.5600000000002"},
      {std::nextafter(0.3, 0.0), "0.29999999999999993"},
  };
  for (const auto& c : cases) EXPECT_EQ(shortest_decimal(c.in), c.out) << c.out;
}

TEST(LuaInteger, BelowNineQuadrillionWithoutFraction) {
  EXPECT_EQ(lua_integer(42.0), 42);
  EXPECT_EQ(lua_integer(-7.0), -7);
  EXPECT_EQ(lua_integer(8999999999999999.0), 8999999999999999);
  EXPECT_FALSE(lua_integer(9e15));
  EXPECT_FALSE(lua_integer(-9e15));
  EXPECT_FALSE(lua_integer(1.5));
  EXPECT_FALSE(lua_integer(std::numeric_limits<double>::infinity()));
  EXPECT_FALSE(lua_integer(std::nan("")));
  EXPECT_EQ(lua_integer(-0.0), 0);
}

TEST(DayIndex, FloorsAlsoBeforeEpoch) {
  EXPECT_EQ(day_index(0), 0);
  EXPECT_EQ(day_index(86399), 0);
  EXPECT_EQ(day_index(86400), 1);
  EXPECT_EQ(day_index(-1), -1);
  EXPECT_EQ(day_index(-86400), -1);
  EXPECT_EQ(day_index(-86401), -2);
  EXPECT_EQ(day_index(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min() / 86400 - 1);
}

TEST(Unicode, PropertiesAndLowerCase) {
  EXPECT_TRUE(is_alphabetic(U'a'));
  EXPECT_TRUE(is_alphabetic(U'\u00E9'));
  EXPECT_TRUE(is_alphabetic(U'\u4E2D'));
  EXPECT_FALSE(is_alphabetic(U'1'));
  EXPECT_FALSE(is_alphabetic(U'\u00A9'));
  EXPECT_TRUE(is_white_space(U'\u00A0'));
  EXPECT_TRUE(is_white_space(U'\u3000'));
  EXPECT_FALSE(is_white_space(U'\uFEFF'));
  EXPECT_EQ(to_lower_full("C:\\Program Files\\\xC3\x89T\xC3\x89"), "c:\\program files\\\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(to_lower_full("\xC4\xB0"), "i\xCC\x87");  // U+0130 maps to two code points
  EXPECT_EQ(trim_white_space("\xE3\x80\x80 x y\t\xC2\xA0"), "x y");
  EXPECT_EQ(trim_white_space(" \t "), "");
}

}  // namespace
}  // namespace qh
