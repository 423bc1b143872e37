#include "text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ios>
#include <limits>
#include <system_error>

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

// A category of our own: its texts cannot be mistaken for any system's.
class NumberedCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "numbered"; }
  std::string message(int value) const override { return "mensaje n.º " + std::to_string(value); }
};

// What the category itself says, without the ".\r\n" that Windows ends its system texts with.
std::string own_category_text(const std::error_code& ec) {
  std::string message = ec.message();
  if (ec.category() == std::system_category()) {
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
      message.pop_back();
    }
    if (message.ends_with('.')) message.pop_back();
  }
  return message + " (os error " + std::to_string(ec.value()) + ")";
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

TEST(OsErrorText, EachErrorIsNamedByItsOwnCategory) {
  static const NumberedCategory numbered;
  // Errno values and the system's numbers overlap: ENOTDIR is 20 everywhere, and on Windows system
  // error 20 is another error altogether.
  const std::error_code cases[] = {
      {ENOTDIR, std::generic_category()},
      {ENOENT, std::generic_category()},
      {EACCES, std::generic_category()},
      {2, std::system_category()},
      {5, std::system_category()},
      {20, std::system_category()},
      std::make_error_code(std::io_errc::stream),
      {ENOTDIR, numbered},
  };
  for (const std::error_code& ec : cases) {
    SCOPED_TRACE(std::string(ec.category().name()) + " " + std::to_string(ec.value()));
    const std::string text = os_error_text(ec);
    EXPECT_TRUE(is_valid_utf8(text)) << text;
    EXPECT_TRUE(text.ends_with(" (os error " + std::to_string(ec.value()) + ")")) << text;
    const std::string message = text.substr(0, text.rfind(" (os error "));
    EXPECT_FALSE(message.empty());
    EXPECT_FALSE(message.ends_with('.') || message.ends_with('\n') || message.ends_with('\r')) << text;
    // The library's narrow system text is in the ANSI code page on Windows: compared only where that is
    // plain ASCII.
    if (ec.category() != std::system_category() || is_ascii(ec.message())) {
      EXPECT_EQ(text, own_category_text(ec));
    }
  }
  EXPECT_EQ(os_error_text({ENOTDIR, numbered}), "mensaje n.º 20 (os error 20)");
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
