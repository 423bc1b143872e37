/*
 * Classifies and lower-cases code points by binary search in the sorted unicode_data tables. The
 * string functions decode with next_code_point, which gives U+FFFD for invalid bytes:
 * to_lower_full writes that out, while trim_white_space stops at it.
 */
#include "unicode.hpp"

#include <algorithm>

#include "text.hpp"

namespace qh {

namespace {

bool in_ranges(const unicode_data::CodeRange* table, std::size_t count, char32_t c) {
  const auto* end = table + count;
  // Finds the first range starting after c, so only the one before it can hold c; this needs
  // ranges sorted by start and not overlapping. With 9-13 and 32-32, c = 20 lands on the second,
  // and 13 < 20 rejects the first.
  const auto* it = std::upper_bound(table, end, c, [](char32_t v, const unicode_data::CodeRange& r) {
    return v < r.first;
  });
  return it != table && c <= (it - 1)->last;
}

}  // namespace

bool is_alphabetic(char32_t c) { return in_ranges(unicode_data::alphabetic, unicode_data::alphabetic_count, c); }

bool is_white_space(char32_t c) {
  return in_ranges(unicode_data::white_space, unicode_data::white_space_count, c);
}

void append_lower(char32_t c, std::u32string& out) {
  using namespace unicode_data;
  if (c >= 'A' && c <= 'Z') {
    out.push_back(c + 32);
    return;
  }
  if (c < 0x80) {
    out.push_back(c);
    return;
  }
  const auto* mend = lower_multi + lower_multi_count;
  const auto* m = std::lower_bound(lower_multi, mend, c, [](const LowerMulti& e, char32_t v) { return e.from < v; });
  // A code point found here never reaches the single-target table below.
  if (m != mend && m->from == c) {
    for (char32_t t : m->to) {
      // Zeros fill the slots a shorter mapping leaves unused.
      if (t != 0) out.push_back(t);
    }
    return;
  }
  const auto* send = lower_single + lower_single_count;
  const auto* s = std::lower_bound(lower_single, send, c, [](const LowerSingle& e, char32_t v) { return e.from < v; });
  out.push_back(s != send && s->from == c ? s->to : c);
}

std::string to_lower_full(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::u32string buf;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    buf.clear();
    append_lower(next_code_point(utf8, pos), buf);
    for (char32_t c : buf) append_utf8(out, c);
  }
  return out;
}

std::string_view trim_white_space(std::string_view s) {
  // Leading: decode forward while the code point is white space.
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    const char32_t c = next_code_point(s, next);
    if (c == 0xFFFD || !is_white_space(c)) break;
    begin = next;
  }
  // Trailing: white space is at most 3 bytes in UTF-8; walk back one code point at a time.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t p = start;
    const char32_t c = next_code_point(s, p);
    // If decoding from start does not stop exactly at end, the tail is no single whole character
    // and is kept.
    if (p != end || c == 0xFFFD || !is_white_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace qh
