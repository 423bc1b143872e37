/*
 * Keeps the record of what was sent and fetched, and turns it into JSON text and back. Queries and
 * record_session work on the maps in memory; only load_state and save_state touch the disk.
 * Reading is all or nothing: one bad field makes state_from_json fail, and load_state then starts
 * from an empty State. prune ages entries out by three different clocks (session start, day index,
 * date text), so the key layouts used by the writers must match what it parses.
 */
#include "state.hpp"

#include <charconv>
#include <cstdio>
#include <limits>

#include "json_read.hpp"
#include "json_write.hpp"
#include "platform/atomic_write.hpp"
#include "platform/read_file.hpp"
#include "text.hpp"

namespace qh {

namespace {

constexpr std::int64_t session_keep_seconds = 31536000;  // 365 days
constexpr std::int64_t day_count_keep_days = 30;
constexpr std::int64_t gold_keep_seconds = 11232000;  // 130 days

// a - b, held at the lower end instead of wrapping.
std::int64_t minus_saturating(std::int64_t a, std::int64_t b) {
  // b must not be negative, as min + b would then overflow itself. Both callers pass positive
  // constants.
  if (a < std::numeric_limits<std::int64_t>::min() + b) return std::numeric_limits<std::int64_t>::min();
  return a - b;
}

// A day index written as an object key: its plain decimal text.
std::optional<std::int64_t> parse_day_key(std::string_view key) {
  std::int64_t v = 0;
  const char* end = key.data() + key.size();
  auto res = std::from_chars(key.data(), end, v);
  // from_chars stops at the first character it can't use, so "12x" parses as 12 with res.ptr short
  // of the end and is refused here.
  if (key.empty() || res.ec != std::errc() || res.ptr != end) return std::nullopt;
  // One text per day: "005" or "-0" would file a second count under a day that has one.
  if (key != std::to_string(v)) return std::nullopt;
  return v;
}

std::expected<std::map<std::int64_t, std::uint64_t>, std::string> read_day_counts(const JsonValue& v) {
  const JsonObject* o = v.as_object();
  if (!o) return std::unexpected("invalid type: " + v.describe() + ", expected a map");
  std::map<std::int64_t, std::uint64_t> out;
  for (const JsonMember& m : o->members()) {
    auto day = parse_day_key(m.key);
    if (!day) return std::unexpected("invalid day index `" + m.key + "`");
    auto count = read_uint64(m.value);
    if (!count) return std::unexpected(count.error());
    out.insert_or_assign(*day, *count);
  }
  return out;
}

}  // namespace

bool State::has_session(std::string_view account, std::string_view id) const {
  auto it = accounts.find(account);
  return it != accounts.end() && it->second.contains(id);
}

void State::record_session(std::string_view account, std::string_view id, std::int64_t start) {
  auto it = accounts.find(account);
  if (it == accounts.end()) it = accounts.emplace(std::string(account), SessionStarts{}).first;
  it->second.insert_or_assign(std::string(id), start);
}

// The key must be built just as upload_scans stores it. Only the newest time is kept per house, so
// older scans count as sent too: with 1000 stored, 900 gives true and 1001 gives false.
bool State::scan_already_sent(std::string_view account, std::string_view house, std::int64_t time) const {
  std::string key;
  key.reserve(account.size() + 1 + house.size());
  key.append(account).append("/").append(house);
  auto it = scans.find(key);
  return it != scans.end() && it->second >= time;
}

// Counts the sessions still on record, including duplicates and rejected ones, so the total falls
// when prune drops old entries.
std::uint64_t State::uploaded_total() const {
  std::uint64_t total = 0;
  for (const auto& [account, sessions] : accounts) total += sessions.size();
  return total;
}

std::uint64_t State::uploaded_today(std::int64_t now) const {
  auto it = uploaded_by_day.find(day_index(now));
  return it == uploaded_by_day.end() ? 0 : it->second;
}

std::optional<std::int64_t> State::last_scan() const {
  std::optional<std::int64_t> latest;
  for (const auto& [key, time] : scans) {
    if (!latest || time > *latest) latest = time;
  }
  return latest;
}

std::string date_of_day(std::int64_t day) {
  // Civil-from-days over 400-year eras of 146097 days, years starting in March.
  const std::int64_t z = day + 719468;
  // Division truncates toward zero, so a negative z is shifted first to round down and keep doe
  // within 0..146096. Day 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which
  // is January 1; January and February belong to the next civil year, hence 369 + 1600 + 1 = 1970.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02d-%02d", static_cast<long long>(y), static_cast<int>(m),
                static_cast<int>(d));
  return buf;
}

void State::prune(std::int64_t now) {
  const std::int64_t oldest_start = minus_saturating(now, session_keep_seconds);
  for (auto& [account, sessions] : accounts) {
    // An account that loses its last session keeps its empty entry.
    std::erase_if(sessions, [&](const auto& s) { return s.second < oldest_start; });
  }

  const std::int64_t today = day_index(now);
  // Keeps 30 day indexes counting today: with today at 20000, 19970 goes and 19971 stays.
  std::erase_if(uploaded_by_day, [&](const auto& e) { return e.first <= today - day_count_keep_days; });

  const std::string cutoff = date_of_day(day_index(minus_saturating(now, gold_keep_seconds)));
  // Zero-padded year-month-day text sorts like the dates themselves, so comparing strings is
  // enough for four-digit years. The date is what follows the last slash, since the account label
  // contains a slash of its own. A day equal to the cutoff stays.
  std::erase_if(gold, [&](const auto& e) {
    const std::string_view key = e.first;
    const auto slash = key.rfind('/');
    const std::string_view date = slash == std::string_view::npos ? key : key.substr(slash + 1);
    return date < std::string_view(cutoff);
  });
}

std::string state_to_json(const State& state) {
  // Only a guess at the text's size to spare reallocations; a wrong estimate does not change the
  // output.
  std::size_t estimate = 256;
  for (const auto& [account, sessions] : state.accounts) estimate += account.size() + sessions.size() * 64;
  estimate += state.scans.size() * 64 + state.gold.size() * 96 + state.uploaded_by_day.size() * 48;
  for (const auto& [key, h] : state.prices.houses) {
    estimate += 256 + h.items.size() + h.history.value_or("").size() + h.ladder.value_or("").size();
  }

  JsonWriter w(JsonWriter::Style::pretty);
  w.reserve(estimate);
  w.begin_object();
  w.key("accounts").begin_object();
  for (const auto& [account, sessions] : state.accounts) {
    w.key(account).begin_object();
    for (const auto& [id, start] : sessions) w.key(id).int64(start);
    w.end_object();
  }
  w.end_object();
  w.key("uploaded_by_day").begin_object();
  for (const auto& [day, count] : state.uploaded_by_day) {
    // The longest 64-bit value takes 20 characters with its sign, so to_chars cannot run out of
    // room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, day);
    w.key(std::string_view(buf, static_cast<std::size_t>(res.ptr - buf))).uint64(count);
  }
  w.end_object();
  w.key("scans").begin_object();
  for (const auto& [key, time] : state.scans) w.key(key).int64(time);
  w.end_object();
  w.key("prices");
  write_price_cache(w, state.prices);
  w.key("gold").begin_object();
  for (const auto& [key, hash] : state.gold) w.key(key).string(hash);
  w.end_object();
  w.key("gold_deleted").boolean(state.gold_deleted);
  w.end_object();
  return std::move(w).take();
}

std::expected<State, std::string> state_from_json(std::string_view text) {
  auto value = parse_json(text, JsonUnreadable::keep);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return std::unexpected("invalid type: " + value->describe() + ", expected struct State");
  auto r = JsonRecord::open(*value, "struct State",
                            {"accounts", "uploaded_by_day", "scans", "prices", "gold", "gold_deleted"});
  if (!r) return std::unexpected(r.error());
  auto accounts = r->optional("accounts", map_of(map_of(read_int64)));
  if (!accounts) return std::unexpected(accounts.error());
  auto by_day = r->optional("uploaded_by_day", read_day_counts);
  if (!by_day) return std::unexpected(by_day.error());
  auto scans = r->optional("scans", map_of(read_int64));
  if (!scans) return std::unexpected(scans.error());
  auto prices = r->optional("prices", price_cache_from_json);
  if (!prices) return std::unexpected(prices.error());
  auto gold = r->optional("gold", map_of(read_string));
  if (!gold) return std::unexpected(gold.error());
  auto deleted = r->optional("gold_deleted", read_bool);
  if (!deleted) return std::unexpected(deleted.error());

  // Filled only after all six fields have been read, so a caller never gets a half-read State.
  State s;
  s.accounts = std::move(*accounts);
  s.uploaded_by_day = std::move(*by_day);
  s.scans = std::move(*scans);
  s.prices = std::move(*prices);
  s.gold = std::move(*gold);
  s.gold_deleted = *deleted;
  return s;
}

State load_state(const std::filesystem::path& path) {
  // No real limit: any file the system can hand over is read.
  auto text = platform::read_whole_file(path, std::uint64_t{1} << 40);
  // With an empty State, has_session and scan_already_sent answer false for everything, so the
  // next pass treats it all as unsent.
  if (!text) return State{};
  auto state = state_from_json(*text);
  return state ? std::move(*state) : State{};
}

std::expected<void, std::error_code> save_state(const State& state, const std::filesystem::path& path) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  const std::string text = state_to_json(state);
  std::filesystem::path tmp = path;
  // Turns "state.json" into "state.json.tmp" in the same folder. The old file stays as it was
  // until the new text is fully written, and a failed write returns before the replace.
  tmp.replace_extension("json.tmp");
  if (auto w = write_file_plain(tmp, text); !w) return w;
  return replace_file(tmp, path);
}

}  // namespace qh
