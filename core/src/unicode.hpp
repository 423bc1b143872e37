// Unicode properties the program needs, from generated tables (no ICU).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qh {

bool is_alphabetic(char32_t c);
bool is_white_space(char32_t c);

// Full (unconditional) lower-case mapping of one code point, appended to out.
void append_lower(char32_t c, std::u32string& out);

// Lower-cases valid UTF-8 text code point by code point; invalid bytes become U+FFFD.
std::string to_lower_full(std::string_view utf8);

// Trims White_Space characters at both ends of UTF-8 text (invalid bytes are kept).
std::string_view trim_white_space(std::string_view utf8);

namespace unicode_data {
struct CodeRange {
  char32_t first;
  char32_t last;
};
struct LowerSingle {
  char32_t from;
  char32_t to;
};
struct LowerMulti {
  char32_t from;
  char32_t to[3];
};
extern const CodeRange alphabetic[];
extern const std::size_t alphabetic_count;
extern const CodeRange white_space[];
extern const std::size_t white_space_count;
extern const LowerSingle lower_single[];
extern const std::size_t lower_single_count;
extern const LowerMulti lower_multi[];
extern const std::size_t lower_multi_count;
}  // namespace unicode_data

}  // namespace qh
