/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Both functions towards UTF-8 run
 * decode, which replaces an unpaired surrogate and reports it: the lossy one ignores the report,
 * the strict one gives up its result.
 */
#include "platform/utf16.hpp"

#include "text.hpp"

namespace qh::platform {

namespace {

bool is_high(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Appends the code points of `units`; returns false when a surrogate was unpaired.
bool decode(std::u16string_view units, std::string& out) {
  bool clean = true;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // The bounds test must come before units[i + 1] is read; a high surrogate at the very end
    // falls to the next branch.
    if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) {
      // For D83D DE00 this is 0x10000 + 0xF400 + 0x200 = 0x1F600.
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (is_high(u) || is_low(u)) {
      append_utf8(out, 0xFFFD);
      clean = false;
    } else {
      append_utf8(out, u);
    }
  }
  return clean;
}

}  // namespace

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  decode(units, out);
  return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  if (!decode(units, out)) return std::nullopt;
  return out;
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const char32_t c = next_code_point(utf8, pos);
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // The reverse split: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and lower ten
      // bits 0x200 give DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

}  // namespace qh::platform
