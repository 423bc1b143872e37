/*
 * Condenses the saved variables of an installation's accounts into one short line of counters and
 * flags. collect_usage finds the accounts, count_usage reads their files in turn, and
 * count_account adds each one to a shared UsageSummary. The addon version comes from the toc file,
 * or else from the newest session with a usable version over all accounts. usage_value caps the
 * counts and formats the result.
 */
#include "usage.hpp"

#include <algorithm>

#include "savedvars.hpp"
#include "scans.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace qh {

namespace {

constexpr std::int64_t kWeek = 604800;

// 0 <= now - t < one week, without computing a difference that could overflow.
bool within_week(std::int64_t now, std::int64_t t) {
  if (t > now) return false;
  // With t <= now the unsigned difference is exact, even for a t near INT64_MIN where signed
  // subtraction would overflow. A time exactly 604800 s old no longer counts.
  return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(t) < static_cast<std::uint64_t>(kWeek);
}

void add_one(std::uint32_t& counter) {
  if (counter != UINT32_MAX) ++counter;
}

// Null in gives null out, so lookups can be nested: a missing key or a value that is not a table
// at either level ends as null.
const LuaTable* table_at(const LuaTable* table, std::string_view key) {
  if (table == nullptr) return nullptr;
  const LuaValue* value = table->get(key);
  return value == nullptr ? nullptr : value->if_table();
}

struct Candidate {
  std::int64_t started = 0;
  std::string version;
};

// Called once per account with the same summary and newest: counts add up, and flags are only ever
// set, so one account is enough to raise them.
void count_account(const LuaAssignments& file, std::int64_t now, UsageSummary& summary,
                   std::optional<Candidate>& newest) {
  const LuaValue* db_value = lua_global(file, "QuillhavenDB");
  const LuaTable* db = db_value == nullptr ? nullptr : db_value->if_table();
  if (db == nullptr) return;

  if (const LuaTable* sessions = table_at(table_at(db, "farm"), "sessions")) {
    for (const LuaValue* element : lua_list(*sessions)) {
      const LuaTable* session = element->if_table();
      if (session == nullptr) continue;
      const LuaValue* started_value = session->get("started");
      const double* number = started_value == nullptr ? nullptr : started_value->if_number();
      const auto started = number == nullptr ? std::nullopt : lua_integer(*number);
      // Without an integral start time a session is not counted at all; a missing or unusable
      // version further down only keeps it out of the version choice.
      if (!started) continue;
      add_one(summary.ft);
      if (within_week(now, *started)) add_one(summary.f7);
      const LuaValue* addon = session->get("addon");
      const std::string* text = addon == nullptr ? nullptr : addon->if_string();
      if (text == nullptr) continue;
      // The version is checked before the times are compared, so a newer session with an unusable
      // version does not displace an older usable one. On equal times the first one found stays.
      if (auto version = clean_addon_version(*text); version && (!newest || *started > newest->started)) {
        newest = Candidate{*started, std::move(*version)};
      }
    }
  }

  for (const auto& [house, time] : scan_times(file)) {
    if (within_week(now, time)) summary.s7 = 1;
  }
  if (const LuaTable* list = table_at(table_at(db, "calcs"), "list"); list != nullptr && !lua_list(*list).empty()) {
    summary.ca = 1;
  }
  if (const LuaTable* chars = table_at(table_at(db, "goldBook"), "chars");
      chars != nullptr && !chars->entries.empty()) {
    summary.gb = 1;
  }
}

// Neither ';' nor '=' is allowed, so a version cannot break up the key=value list that usage_value
// builds.
bool version_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::optional<std::string> clean_addon_version(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // The limit is in bytes and applies after trimming: " v1.4.2 " passes as "v1.4.2".
  if (trimmed.empty() || trimmed.size() > 40) return std::nullopt;
  const char first = trimmed.front();
  if (!((first >= '0' && first <= '9') || first == 'v')) return std::nullopt;
  if (!std::all_of(trimmed.begin(), trimmed.end(), version_char)) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> addon_toc_version(const std::filesystem::path& toc) {
  const auto bytes = read_game_text_file(toc);
  if (!bytes) return std::nullopt;
  const std::string text = decode_utf8_lossy(*bytes);
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  constexpr std::string_view key = "## version:";
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t next = text.find('\n', pos);
    if (next == std::string::npos) next = text.size();
    std::string_view line(text.data() + pos, next - pos);
    while (line.starts_with(bom)) line.remove_prefix(bom.size());
    line = trim_white_space(line);
    // The key matches in any ASCII case. The first such line decides: if its value is refused, the
    // result is empty and later lines are not tried.
    if (line.size() >= key.size() && ascii_lower(line.substr(0, key.size())) == key) {
      return clean_addon_version(line.substr(key.size()));
    }
    // The last line ends with the text, not with a newline; an empty text is handled as one empty
    // line.
    if (next == text.size()) break;
    pos = next + 1;
  }
  return std::nullopt;
}

UsageSummary count_usage(const std::filesystem::path& toc, const std::vector<GameAccount>& accounts, bool linked,
                         std::int64_t now) {
  UsageSummary summary;
  summary.wa = accounts.size() > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(accounts.size());
  std::optional<Candidate> newest;
  for (const auto& account : accounts) {
    auto file = read_saved_variables(account.saved_variables_path);
    // An account whose file cannot be read adds nothing here but is already included in wa.
    if (!file) continue;
    count_account(*file, now, summary, newest);
  }
  summary.av = addon_toc_version(toc);
  if (!summary.av && newest) summary.av = std::move(newest->version);
  summary.ln = linked ? 1 : 0;
  return summary;
}

UsageSummary collect_usage(const std::optional<std::filesystem::path>& install_folder, bool linked, std::int64_t now) {
  if (!install_folder) {
    UsageSummary summary;
    summary.ln = linked ? 1 : 0;
    return summary;
  }
  return count_usage(addon_toc_path(*install_folder), list_accounts(*install_folder), linked, now);
}

// Counts above their cap show the cap: wa = 12, f7 = 3 and ft = 1200 give "wa=9", "f7=3" and
// "ft=999". Without a version the av part is left out entirely.
std::string usage_value(const UsageSummary& s) {
  std::string out = "v=1;wa=" + std::to_string(std::min<std::uint32_t>(s.wa, 9));
  if (s.av) out += ";av=" + *s.av;
  out += ";f7=" + std::to_string(std::min<std::uint32_t>(s.f7, 99));
  out += ";ft=" + std::to_string(std::min<std::uint32_t>(s.ft, 999));
  out += ";ln=" + std::to_string(s.ln ? 1 : 0);
  out += ";s7=" + std::to_string(s.s7 ? 1 : 0);
  out += ";ca=" + std::to_string(s.ca ? 1 : 0);
  out += ";gb=" + std::to_string(s.gb ? 1 : 0);
  return out;
}

}  // namespace qh
