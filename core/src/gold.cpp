#include "gold.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "json_write.hpp"
#include "state.hpp"
#include "text.hpp"

namespace qh {

namespace {

constexpr double max_amount = 1e12;

// In byte order.
constexpr std::array<std::string_view, 10> categories = {"ah",     "loot", "mail",  "other",   "quest",
                                                         "repair", "taxi", "trade", "trainer", "vendor"};

std::optional<std::size_t> category_index(std::string_view name) {
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (categories[i] == name) return i;
  }
  return std::nullopt;
}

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
  return round_non_negative(x);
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

void write_optional(JsonWriter& out, const std::optional<std::string>& v) {
  if (v) {
    out.string(*v);
  } else {
    out.null();
  }
}

void append_integer(std::string& text, std::int64_t v) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  text.append(buf, res.ptr);
}

bool is_plain_text(std::string_view s) {
  for (char c : s) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

// A JSON string. Plain printable ASCII (dates, category names, most names) needs no
// escaping and skips the general writer.
void append_text(std::string& text, std::string_view s) {
  if (!is_plain_text(s)) {
    append_json_string(text, s);
    return;
  }
  text += '"';
  text += s;
  text += '"';
}

void append_optional_text(std::string& text, const std::optional<std::string>& v) {
  if (v) {
    append_text(text, *v);
  } else {
    text += "null";
  }
}

void append_categories_text(std::string& text, const GoldCategories& map) {
  text += '{';
  bool first = true;
  for (const auto& [name, value] : map) {
    if (!first) text += ',';
    first = false;
    append_text(text, name);
    text += ':';
    append_integer(text, value);
  }
  text += '}';
}

// The compact JSON of a day, keys in byte order: the upload object and the hashed text both
// hold it, so both are written here. It is written for every day of every pass; a day whose
// texts need no escaping (dates and category names as the addon saves them) goes straight
// into the string.
void append_day_text(std::string& text, const GoldDay& day) {
  std::size_t bound = 64 + day.date.size();
  bool plain = is_plain_text(day.date);
  for (const GoldCategories* map : {&day.inc, &day.out}) {
    for (const auto& [name, value] : *map) {
      bound += name.size() + 24;
      plain = plain && is_plain_text(name);
    }
  }
  if (!plain) {
    text += R"({"d":)";
    append_text(text, day.date);
    text += R"(,"gold":)";
    append_integer(text, day.gold);
    text += R"(,"inc":)";
    append_categories_text(text, day.inc);
    text += R"(,"out":)";
    append_categories_text(text, day.out);
    text += '}';
    return;
  }
  const std::size_t at = text.size();
  text.resize_and_overwrite(at + bound, [&](char* start, std::size_t size) {
    char* p = start + at;
    char* const end = start + size;
    const auto put = [&p](std::string_view s) {
      std::memcpy(p, s.data(), s.size());
      p += s.size();
    };
    const auto quoted = [&](std::string_view s) {
      *p++ = '"';
      put(s);
      *p++ = '"';
    };
    const auto categories = [&](const GoldCategories& map) {
      *p++ = '{';
      bool first = true;
      for (const auto& [name, value] : map) {
        if (!first) *p++ = ',';
        first = false;
        quoted(name);
        *p++ = ':';
        p = std::to_chars(p, end, value).ptr;
      }
      *p++ = '}';
    };
    put(R"({"d":)");
    quoted(day.date);
    put(R"(,"gold":)");
    p = std::to_chars(p, end, day.gold).ptr;
    put(R"(,"inc":)");
    categories(day.inc);
    put(R"(,"out":)");
    categories(day.out);
    *p++ = '}';
    return static_cast<std::size_t>(p - start);
  });
}

constexpr std::uint64_t fnv_offset = 0xcbf29ce484222325ull;

std::uint64_t fnv1a(std::uint64_t h, std::string_view text) {
  for (unsigned char c : text) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

using HashText = std::array<char, 16>;

HashText hash_text(std::uint64_t h) {
  static constexpr char hex[] = "0123456789abcdef";
  HashText out;
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = hex[h & 0xf];
  return out;
}

std::string_view view(const HashText& text) { return std::string_view(text.data(), text.size()); }

// The hashed text is the compact JSON of [name, realmKey, class, level, day object], keys in
// byte order. It is written directly: the hash runs for every day of every sync, and building
// a JSON tree just to print it costs several times more. The part before the day object is
// the same for all of a character's days, so it is hashed once.
class DayHasher {
 public:
  explicit DayHasher(const GoldCharacter& character) {
    std::string text;
    text += '[';
    append_text(text, character.name);
    text += ',';
    append_optional_text(text, character.realmKey);
    text += ',';
    append_optional_text(text, character.class_);
    text += ',';
    if (character.level) {
      append_integer(text, *character.level);
    } else {
      text += "null";
    }
    text += ',';
    prefix_ = fnv1a(fnv_offset, text);
  }

  // `text` is scratch space, reused from one day to the next.
  std::uint64_t hash(const GoldDay& day, std::string& text) const {
    text.clear();
    append_day_text(text, day);
    text += ']';
    return fnv1a(prefix_, text);
  }

 private:
  std::uint64_t prefix_ = fnv_offset;
};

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
    character.days.reserve(days->as_table().entries.size());
    for (const LuaEntry& day_entry : days->as_table().entries) {
      if (!day_entry.key.is_name() || !is_date_key(day_entry.key.as_name())) continue;
      const LuaTable* day_table = day_entry.value.if_table();
      if (!day_table) continue;
      // A book holds tens of thousands of days: their fields are read in one pass each.
      static constexpr std::array<std::string_view, 3> names = {"gold", "inc", "out"};
      const auto [gold_v, inc, out] = lua_fields(*day_table, names);
      const auto gold = amount(gold_v);
      if (!gold) continue;
      GoldDay day;
      day.date = day_entry.key.as_name();
      day.gold = *gold;
      day.inc = read_gold_categories(inc ? inc->if_table() : nullptr);
      day.out = read_gold_categories(out ? out->if_table() : nullptr);
      character.days.push_back(std::move(day));
    }
    const auto by_date = [](const GoldDay& a, const GoldDay& b) { return a.date < b.date; };
    // The addon writes its days in order; sorting them again would move every day.
    if (!std::is_sorted(character.days.begin(), character.days.end(), by_date)) {
      std::stable_sort(character.days.begin(), character.days.end(), by_date);
    }
  }
  return character;
}

}  // namespace

std::int64_t& GoldCategories::operator[](std::string_view name) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), name,
                             [](const value_type& e, std::string_view n) { return e.first < n; });
  if (it == entries_.end() || it->first != name) it = entries_.emplace(it, std::string(name), 0);
  return it->second;
}

GoldCategories read_gold_categories(const LuaTable* table) {
  GoldCategories out;
  if (!table) return out;
  std::array<std::int64_t, categories.size()> amounts{};  // 0: none
  std::size_t count = 0;
  for (const LuaEntry& entry : table->entries) {
    if (!entry.key.is_name()) continue;
    const auto index = category_index(entry.key.as_name());
    if (!index) continue;
    // A zero or out-of-range entry leaves an earlier amount alone.
    if (auto value = amount(&entry.value); value && *value > 0) {
      if (amounts[*index] == 0) ++count;
      amounts[*index] = *value;
    }
  }
  out.reserve(count);
  for (std::size_t i = 0; i < categories.size(); ++i) {
    if (amounts[i] != 0) out.append(categories[i], amounts[i]);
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

std::string gold_char_json(const GoldCharacter& character, std::span<const GoldDay* const> days) {
  JsonWriter out;
  // A day takes some 100 bytes.
  out.reserve(160 + character.key.size() + character.name.size() + 100 * days.size());
  // Keys in byte order.
  out.begin_object();
  out.key("class");
  write_optional(out, character.class_);
  out.key("days").begin_array();
  std::string text;
  for (const GoldDay* day : days) {
    text.clear();
    append_day_text(text, *day);
    out.raw(text);
  }
  out.end_array();
  out.key("id").string(character.key);
  out.key("level");
  if (character.level) {
    out.int64(*character.level);
  } else {
    out.null();
  }
  out.key("name").string(character.name);
  out.key("realmKey");
  write_optional(out, character.realmKey);
  out.end_object();
  return std::move(out).take();
}

std::string gold_day_hash(const GoldCharacter& character, const GoldDay& day) {
  std::string text;
  return std::string(view(hash_text(DayHasher(character).hash(day, text))));
}

bool gold_day_changed(std::string_view label, const std::map<std::string, std::string, std::less<>>& gold,
                      const GoldCharacter& character, const GoldDay& day, std::string_view hash) {
  std::string key;
  key.reserve(label.size() + character.key.size() + day.date.size() + 2);
  key.append(label).append("/").append(character.key).append("/").append(day.date);
  const auto it = gold.find(key);
  return it == gold.end() || it->second != hash;
}

std::vector<ChangedGoldDay> changed_gold_days(const GoldCharacter& character, std::string_view label,
                                              const State& state) {
  std::vector<ChangedGoldDay> out;
  const DayHasher hasher(character);
  std::string text;
  std::string key;
  key.append(label).append("/").append(character.key).append("/");
  const std::size_t prefix = key.size();
  // Days come by date, so their entries in the gold map do too: each lookup walks on from
  // the one before instead of searching the whole map again.
  const auto& gold = state.gold;
  auto at = gold.lower_bound(key);
  for (const GoldDay& day : character.days) {
    const HashText hash = hash_text(hasher.hash(day, text));
    key.resize(prefix);
    key += day.date;
    if (at != gold.begin() && std::prev(at)->first >= key) {
      at = gold.lower_bound(key);  // out of order
    } else {
      int steps = 0;
      while (at != gold.end() && at->first < key && ++steps <= 4) ++at;
      if (at != gold.end() && at->first < key) at = gold.lower_bound(key);
    }
    const bool changed = at == gold.end() || at->first != key || at->second != view(hash);
    if (changed) out.push_back({&day, std::string(view(hash))});
  }
  return out;
}

std::vector<std::string> gold_upload_chars(std::span<const GoldUpload> uploads) {
  std::vector<std::string> out;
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
