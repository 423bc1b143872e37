#include "text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "platform/system_message.hpp"

namespace qh {

namespace {

constexpr char32_t replacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // Expected length and the allowed range of the second byte (Unicode table 3-7),
  // so that a maximal invalid subpart is consumed as one replacement.
  std::size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 == 0xE0) {
    len = 3, lo = 0xA0;
  } else if (b0 >= 0xE1 && b0 <= 0xEC) {
    len = 3;
  } else if (b0 == 0xED) {
    len = 3, hi = 0x9F;
  } else if (b0 >= 0xEE && b0 <= 0xEF) {
    len = 3;
  } else if (b0 == 0xF0) {
    len = 4, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    len = 4;
  } else if (b0 == 0xF4) {
    len = 4, hi = 0x8F;
  } else {
    ++pos;
    return replacement;
  }
  char32_t cp = b0 & (0xFF >> (len + 1));
  std::size_t i = 1;
  for (; i < len; ++i) {
    if (pos + i >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (i == 1 ? (b < lo || b > hi) : !is_continuation(b)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  pos += i;
  return i == len ? cp : replacement;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(s, pos);
    if (c == replacement && !(pos - start == 3 && std::memcmp(s.data() + start, "\xEF\xBF\xBD", 3) == 0)) {
      return false;
    }
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view s) {
  // Fast path: plain ASCII and valid text are copied as they are.
  std::size_t pos = 0;
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  if (pos == s.size()) return std::string(s);
  std::string out(s.substr(0, pos));
  out.reserve(s.size() + 8);
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(s, pos);
    if (c == replacement) {
      append_utf8(out, c);
    } else {
      out.append(s.data() + start, pos - start);
    }
  }
  return out;
}

std::string os_error_text(const std::error_code& error) {
  const std::string message =
      error.category() == std::system_category() ? platform::system_error_message(error.value()) : error.message();
  return message + " (os error " + std::to_string(error.value()) + ")";
}

bool decimal_too_large(std::string_view mantissa, std::string_view exponent) {
  std::int64_t magnitude = 0;  // decimal exponent of the leading significant digit
  bool seen_point = false, seen_digit = false;
  std::int64_t int_digits = 0, leading_fraction_zeros = 0;
  for (const char c : mantissa) {
    if (c == '.') {
      seen_point = true;
    } else if (!seen_digit && c == '0') {
      if (seen_point) ++leading_fraction_zeros;
    } else {
      if (!seen_digit) {
        seen_digit = true;
        if (seen_point) magnitude = -leading_fraction_zeros - 1;
      }
      if (!seen_point) ++int_digits;
    }
  }
  if (!seen_digit) return false;
  if (int_digits > 0) magnitude = int_digits - 1;
  std::int64_t e = 0;
  bool e_negative = false;
  if (exponent.size() > 1) {
    std::size_t i = 1;
    if (exponent[i] == '+' || exponent[i] == '-') e_negative = exponent[i++] == '-';
    for (; i < exponent.size(); ++i) {
      if (e < 1'000'000'000'000) e = e * 10 + (exponent[i] - '0');
    }
  }
  return magnitude + (e_negative ? -e : e) > 0;
}

namespace {

// The digits of values with few decimals (amounts such as 1234.56), found without the
// general algorithm: at the first scale where the scaled value, rounded, reads back as the
// value, that decimal has at most 15 significant digits, and no other decimal of 15 digits or
// fewer reads back as the same double (they lie too far apart), so it is the shortest.
bool few_decimals(double value, DecimalDigits& out) {
  static constexpr double scales[] = {1, 10, 100, 1000, 10000};
  const double magnitude = std::fabs(value);
  for (int decimals = 0; decimals < 5; ++decimals) {
    const double scaled = magnitude * scales[decimals];
    if (!(scaled < 1e15)) return false;
    // The nearest integer, or one next to it: the check decides.
    const auto k = static_cast<std::uint64_t>(scaled + 0.5);
    if (k == 0 || static_cast<double>(k) / scales[decimals] != magnitude) continue;
    char buf[20];
    const auto end = std::to_chars(buf, buf + sizeof buf, k).ptr;
    const auto length = static_cast<std::size_t>(end - buf);
    out.count = length;
    std::memcpy(out.digits, buf, length);
    while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
    out.exponent = static_cast<int>(length) - 1 - decimals;
    out.negative = value < 0;
    return true;
  }
  return false;
}

}  // namespace

DecimalDigits shortest_digits(double value) {
  DecimalDigits quick;
  if (few_decimals(value, quick)) return quick;
  char buf[64];
  // Scientific form gives the shortest round-trip digits and their exponent.
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  DecimalDigits out;
  if (!sci.empty() && sci.front() == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  const auto e = sci.find('e');
  for (char c : sci.substr(0, e)) {
    if (c != '.') out.digits[out.count++] = c;
  }
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), out.exponent);
  while (out.count > 1 && out.digits[out.count - 1] == '0') --out.count;
  return out;
}

std::string shortest_decimal(double value) {
  const DecimalDigits d = shortest_digits(value);
  const std::string_view digits = d.text();
  std::string out = d.negative ? "-" : "";
  const int point = d.exponent + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out += digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

std::optional<std::int64_t> lua_integer(double x) {
  if (!(std::fabs(x) < 9e15)) return std::nullopt;
  // Within that range the conversion truncates exactly; no library call is needed to tell.
  const auto i = static_cast<std::int64_t>(x);
  if (static_cast<double>(i) != x) return std::nullopt;
  return i;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace qh
