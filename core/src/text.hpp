// Small text and number helpers shared by every component.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qh {

// Decodes bytes as UTF-8; every maximal invalid subpart becomes one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Decodes one UTF-8 code point at bytes[pos]. Returns the code point and advances pos;
// an invalid maximal subpart yields U+FFFD and is stepped over.
char32_t next_code_point(std::string_view bytes, std::size_t& pos);

// Appends the UTF-8 encoding of c.
void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view bytes);

// "{} (os error {})": the message of the error's own category, then its number. Pass errno values as
// std::generic_category() and the system's own numbers (GetLastError) as std::system_category(): on
// Windows the two number their errors differently.
std::string os_error_text(const std::error_code& error);

// The shortest decimal digits that read back to the same finite double, without sign or
// point, and the power of ten of the first one: 1250 gives "125" and 3, 0.05 gives "5" and -2.
struct DecimalDigits {
  char digits[20];
  std::size_t count = 0;
  int exponent = 0;
  bool negative = false;
  std::string_view text() const { return std::string_view(digits, count); }
};
DecimalDigits shortest_digits(double value);

// Shortest decimal digits that read back to the same double, in positional notation
// without exponent ("0.5", "-2.25", "0.0000001", "100"). Finite values only.
std::string shortest_decimal(double value);

// For a decimal number text out of a double's range (digits with at most one point, no sign,
// then the exponent part from its "e" on, or nothing): whether it is too large rather than
// too small, from the decimal exponent of its first significant digit.
bool decimal_too_large(std::string_view mantissa, std::string_view exponent);

// A Lua number's integer reading: |x| < 9e15 and no fractional part.
std::optional<std::int64_t> lua_integer(double x);

// x rounded halves away from zero, for 0 <= x < 2^63: what std::round gives, without the
// library call (files hold millions of numbers). The fraction x - trunc(x) is exact.
inline std::int64_t round_non_negative(double x) {
  const auto whole = static_cast<std::int64_t>(x);
  return x - static_cast<double>(whole) >= 0.5 ? whole + 1 : whole;
}

// Unix seconds to day index, rounding towards negative infinity.
constexpr std::int64_t day_index(std::int64_t unix_seconds) {
  std::int64_t q = unix_seconds / 86400;
  if (unix_seconds % 86400 < 0) --q;
  return q;
}

// ASCII-only lower-casing; other bytes stay as they are.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace qh
