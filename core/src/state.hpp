// What has been sent to the web service and fetched from it: state.json in the data folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "prices.hpp"

namespace qh {

// Session id -> session start (Unix seconds).
using SessionStarts = std::map<std::string, std::int64_t, std::less<>>;

struct State {
  // Account label ("{install}/{account}") -> the sessions the server has answered for.
  std::map<std::string, SessionStarts, std::less<>> accounts;
  // Day index -> sessions accepted that day.
  std::map<std::int64_t, std::uint64_t> uploaded_by_day;
  // "{account label}/{house key}" -> time of the newest scan sent.
  std::map<std::string, std::int64_t, std::less<>> scans;
  PriceCache prices;
  // "{account label}/{character}/{date}" -> day hash as last sent.
  std::map<std::string, std::string, std::less<>> gold;
  bool gold_deleted = false;

  bool operator==(const State&) const = default;

  bool has_session(std::string_view account, std::string_view id) const;
  void record_session(std::string_view account, std::string_view id, std::int64_t start);
  bool scan_already_sent(std::string_view account, std::string_view house, std::int64_t time) const;
  std::uint64_t uploaded_total() const;
  std::uint64_t uploaded_today(std::int64_t now) const;
  std::optional<std::int64_t> last_scan() const;
  // Drops sessions older than 365 days, day counts older than 30 days and gold days
  // dated before 130 days ago.
  void prune(std::int64_t now);
};

// The file's text: pretty-printed, keys in field order, maps in key order.
std::string state_to_json(const State& state);
// Strict reading of the file's text; the error says what was wrong.
std::expected<State, std::string> state_from_json(std::string_view text);

// Never fails: an absent, unreadable or invalid file gives the empty State.
State load_state(const std::filesystem::path& path);
// Writes through the sibling state.json.tmp and renames it over the file.
std::expected<void, std::error_code> save_state(const State& state, const std::filesystem::path& path);

// "{:04}-{:02}-{:02}" of the proleptic Gregorian date of a day index.
std::string date_of_day(std::int64_t day);

}  // namespace qh
