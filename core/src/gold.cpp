#include "gold.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "text.hpp"

namespace qh {

namespace {

constexpr double max_amount = 1e12;

constexpr std::array<std::string_view, 10> categories = {"ah",    "mail",  "taxi",  "loot",   "trade",
                                                         "quest", "other", "vendor", "repair", "trainer"};

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_code_point(text, pos);
  return count;
}

// A String of `min` to `max` characters, each accepted by `ok` when given.
template <typename Ok>
std::optional<std::string> text_field(const LuaValue* v, std::size_t max, Ok ok) {
  if (!v || !v->is_string()) return std::nullopt;
  const std::string& s = v->as_string();
  if (s.empty() || s.size() > max) return std::nullopt;  // these fields are ASCII-only
  for (char c : s) {
    if (!ok(c)) return std::nullopt;
  }
  return s;
}

// Amount within 0 .. 10^12 (negative zero included), rounded half away from zero.
std::optional<std::int64_t> amount(const LuaValue* v) {
  if (!v || !v->is_number()) return std::nullopt;
  const double x = v->as_number();
  if (!(x >= 0.0 && x <= max_amount)) return std::nullopt;
  return static_cast<std::int64_t>(std::round(x));
}

bool is_date_key(std::string_view s) {
  if (s.size() != 10) return false;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      if (s[i] != '-') return false;
    } else if (s[i] < '0' || s[i] > '9') {
      return false;
    }
  }
  return true;
}

json categories_json(const GoldCategories& map) {
  json out = json::object();
  for (const auto& [name, value] : map) out[name] = value;
  return out;
}

json optional_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

std::optional<GoldCharacter> read_character(const LuaEntry& entry) {
  if (!entry.key.is_name()) return std::nullopt;
  const std::string& key = entry.key.as_name();
  const std::size_t key_length = scalar_count(key);
  if (key_length < 1 || key_length > 120) return std::nullopt;
  const LuaTable* table = entry.value.if_table();
  if (!table || table->entries.empty()) return std::nullopt;
  const LuaValue* name = table->get("name");
  if (!name || !name->is_string()) return std::nullopt;
  const std::size_t name_length = scalar_count(name->as_string());
  if (name_length < 1 || name_length > 48) return std::nullopt;

  GoldCharacter character;
  character.key = key;
  character.name = name->as_string();
  character.realmKey = text_field(table->get("realmKey"), 32, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_';
  });
  character.class_ = text_field(table->get("class"), 20, [](char c) { return (c >= 'A' && c <= 'Z') || c == '_'; });
  if (const LuaValue* level = table->get("level"); level && level->is_number()) {
    if (auto i = lua_integer(level->as_number()); i && *i >= 1 && *i <= 100) character.level = *i;
  }

  if (const LuaValue* days = table->get("days"); days && days->is_table()) {
    for (const LuaEntry& day_entry : days->as_table().entries) {
      if (!day_entry.key.is_name() || !is_date_key(day_entry.key.as_name())) continue;
      const LuaTable* day_table = day_entry.value.if_table();
      if (!day_table) continue;
      const auto gold = amount(day_table->get("gold"));
      if (!gold) continue;
      GoldDay day;
      day.date = day_entry.key.as_name();
      day.gold = *gold;
      const LuaValue* inc = day_table->get("inc");
      day.inc = read_gold_categories(inc ? inc->if_table() : nullptr);
      const LuaValue* out = day_table->get("out");
      day.out = read_gold_categories(out ? out->if_table() : nullptr);
      character.days.push_back(std::move(day));
    }
    std::stable_sort(character.days.begin(), character.days.end(),
                     [](const GoldDay& a, const GoldDay& b) { return a.date < b.date; });
  }
  return character;
}

}  // namespace

GoldCategories read_gold_categories(const LuaTable* table) {
  GoldCategories out;
  if (!table) return out;
  for (const LuaEntry& entry : table->entries) {
    if (!entry.key.is_name()) continue;
    const std::string& name = entry.key.as_name();
    if (std::find(categories.begin(), categories.end(), name) == categories.end()) continue;
    // A zero or out-of-range entry leaves an earlier amount alone.
    if (auto value = amount(&entry.value); value && *value > 0) out[name] = *value;
  }
  return out;
}

std::expected<std::vector<GoldCharacter>, GoldNewerFormat> read_gold_book(const LuaAssignments& assignments) {
  std::vector<GoldCharacter> characters;
  const LuaValue* db = lua_global(assignments, "QuillhavenDB");
  if (!db || !db->is_table()) return characters;
  const LuaValue* book = db->as_table().get("goldBook");
  if (!book || !book->is_table() || book->as_table().entries.empty()) return characters;
  const LuaTable& table = book->as_table();

  if (const LuaValue* v = table.get("v"); v && v->is_number()) {
    if (auto version = lua_integer(v->as_number()); version && *version > 1) {
      return std::unexpected(GoldNewerFormat{*version});
    }
  }
  const LuaValue* chars = table.get("chars");
  if (!chars || !chars->is_table()) return characters;
  for (const LuaEntry& entry : chars->as_table().entries) {
    if (auto character = read_character(entry)) characters.push_back(std::move(*character));
  }
  std::stable_sort(characters.begin(), characters.end(),
                   [](const GoldCharacter& a, const GoldCharacter& b) { return a.key < b.key; });
  return characters;
}

json gold_day_json(const GoldDay& day) {
  json out = json::object();
  out["d"] = day.date;
  out["gold"] = day.gold;
  out["inc"] = categories_json(day.inc);
  out["out"] = categories_json(day.out);
  return out;
}

json gold_char_json(const GoldCharacter& character, std::span<const GoldDay* const> days) {
  json out = json::object();
  out["class"] = optional_json(character.class_);
  json list = json::array();
  for (const GoldDay* day : days) list.push_back(gold_day_json(*day));
  out["days"] = std::move(list);
  out["id"] = character.key;
  out["level"] = character.level ? json(*character.level) : json(nullptr);
  out["name"] = character.name;
  out["realmKey"] = optional_json(character.realmKey);
  return out;
}

std::string gold_day_hash(const GoldCharacter& character, const GoldDay& day) {
  json subject = json::array();
  subject.push_back(character.name);
  subject.push_back(optional_json(character.realmKey));
  subject.push_back(optional_json(character.class_));
  subject.push_back(character.level ? json(*character.level) : json(nullptr));
  subject.push_back(gold_day_json(day));
  // Compact, keys in byte order, only the mandatory escapes, UTF-8 as is. Texts from the
  // reader are valid UTF-8; `replace` keeps the dump from ever throwing all the same.
  const std::string text = subject.dump(-1, ' ', false, json::error_handler_t::replace);

  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  return std::string(hex, 16);
}

std::vector<json> gold_upload_chars(std::span<const GoldUpload> uploads) {
  std::vector<json> out;
  out.reserve(uploads.size());
  std::vector<const GoldDay*> days;
  for (const GoldUpload& upload : uploads) {
    days.clear();
    for (const ChangedGoldDay& changed : upload.days) days.push_back(changed.day);
    out.push_back(gold_char_json(*upload.character, days));
  }
  return out;
}

}  // namespace qh
