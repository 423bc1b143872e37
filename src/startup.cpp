/*
 * Decides whether the program starts with its window minimised. take_restart_marker reads the
 * marker file, removes it before judging the text and passes that text to restart_marker_honoured;
 * start_minimized then combines the result with the command line. A marker that is unreadable,
 * malformed or out of its time range just does not count.
 */
#include "startup.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "platform/read_file.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace qh {

namespace {

bool parse_i64(std::string_view text, std::int64_t& out) {
  // An optional sign, then digits only; from_chars alone takes no "+".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const std::string_view digits = !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  // A number too large for 64 bits passes the digit check but makes from_chars report an error, so
  // it is refused.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

// With now = 10000, a t from 9400 to 10060 counts, both ends included.
bool restart_marker_honoured(std::string_view text, std::int64_t now) {
  if (!is_valid_utf8(text)) return false;
  std::int64_t t = 0;
  if (!parse_i64(trim_white_space(text), t)) return false;
  // now is never negative, so both bounds are computed without overflow.
  return t >= now - 600 && t <= now + 60;
}

bool take_restart_marker(const std::filesystem::path& data_dir, std::int64_t now) {
  const std::filesystem::path marker = data_dir / restart_marker_name;
  const auto text = platform::read_whole_file(marker, 4096);
  std::error_code ignored;
  std::filesystem::remove(marker, ignored);
  return text && text->size() <= 4096 && restart_marker_honoured(*text, now);
}

bool start_minimized(bool marker_honoured, std::span<const std::string> args) {
  return marker_honoured || std::ranges::find(args, std::string_view("--minimized")) != args.end();
}

}  // namespace qh
