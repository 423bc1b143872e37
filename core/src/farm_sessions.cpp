#include "farm_sessions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <span>

#include "json_write.hpp"
#include "state.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace qh {

namespace {

bool is_ascii_letter(char32_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A table converts to an array only when its keys are exactly Int 1 .. n in entry order.
bool is_sequence(const LuaTable& table) {
  if (table.entries.empty()) return false;
  std::int64_t expected = 1;
  for (const auto& entry : table.entries) {
    if (!entry.key.is_int() || entry.key.as_int() != expected) return false;
    ++expected;
  }
  return true;
}

// One member of an object being written. Its key is the table's own name text, or the
// digits of an integer key kept inside the member, so that making a member allocates nothing.
struct Member {
  const std::string* name = nullptr;  // null for an integer key
  const LuaValue* value = nullptr;
  std::uint8_t digit_count = 0;
  char digits[20];

  static Member named(const std::string& name, const LuaValue* value) { return {&name, value, 0, {}}; }
  static Member numbered(std::int64_t index, const LuaValue* value) {
    Member m{nullptr, value, 0, {}};
    m.digit_count =
        static_cast<std::uint8_t>(std::to_chars(m.digits, m.digits + sizeof m.digits, index).ptr - m.digits);
    return m;
  }
  std::string_view key() const { return name ? std::string_view(*name) : std::string_view(digits, digit_count); }
};

// The members of one table: on the stack for the small tables a file is made of.
class Members {
 public:
  explicit Members(std::size_t capacity) {
    if (capacity > small_.size()) large_.reserve(capacity);
  }
  void push_back(const Member& m) {
    if (large_.capacity() > 0) {
      large_.push_back(m);
    } else {
      small_[count_++] = m;
    }
  }
  std::span<Member> all() {
    return large_.capacity() > 0 ? std::span<Member>(large_) : std::span<Member>(small_.data(), count_);
  }

 private:
  std::array<Member, 16> small_;
  std::size_t count_ = 0;
  std::vector<Member> large_;
};

// Into byte order of the keys; of equal keys the last one stays. Keys mostly come in order
// already, and then nothing moves.
std::span<Member> sort_members(std::span<Member> members) {
  const auto out_of_order = [](const Member& a, const Member& b) { return a.key() >= b.key(); };
  if (std::adjacent_find(members.begin(), members.end(), out_of_order) == members.end()) return members;
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.key() < b.key(); });
  std::size_t kept = 0;
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].key() == members[i].key()) continue;
    if (kept != i) members[kept] = members[i];
    ++kept;
  }
  return members.first(kept);
}

// An object of the members, each value written by `write(key, value)`.
template <typename Write>
void write_members(JsonWriter& out, Members& members, Write write) {
  out.begin_object();
  for (const Member& m : sort_members(members.all())) {
    out.key(m.key());
    write(m.key(), *m.value);
  }
  out.end_object();
}

// The object form of a table that is no sequence: nil entries left out, a later entry
// replacing an earlier one of the same key.
template <typename Write>
void write_table_object(JsonWriter& out, const LuaTable& table, Write write) {
  Members members(table.entries.size());
  for (const auto& entry : table.entries) {
    if (entry.value.is_nil()) continue;
    members.push_back(entry.key.is_int() ? Member::numbered(entry.key.as_int(), &entry.value)
                                         : Member::named(entry.key.as_name(), &entry.value));
  }
  write_members(out, members, write);
}

// Writes the converted value as the member `key` when there is one.
void write_lua_member(JsonWriter& out, std::string_view key, const LuaValue* value) {
  if (value) {
    out.key(key);
    write_lua_json(out, *value);
  }
}

void write_empty_object(JsonWriter& out) { out.begin_object().end_object(); }

// What the generic conversion writes as null.
bool converts_to_null(const LuaValue& value) {
  return value.is_nil() || (value.is_number() && !std::isfinite(value.as_number()));
}

// An act's `items` always go to the service as an object: a list is keyed by position
// ("1", "2", ...), and a value that converts to null becomes empty.
void write_items(JsonWriter& out, const LuaValue& value) {
  if (const LuaTable* table = value.if_table(); table && is_sequence(*table)) {
    Members members(table->entries.size());
    std::int64_t position = 0;
    for (const auto& entry : table->entries) members.push_back(Member::numbered(++position, &entry.value));
    // In byte order "10" comes before "2".
    write_members(out, members, [&out](std::string_view, const LuaValue& v) { write_lua_json(out, v); });
  } else if (converts_to_null(value)) {
    write_empty_object(out);
  } else {
    write_lua_json(out, value);
  }
}

void write_act(JsonWriter& out, const LuaValue& value) {
  const LuaTable* table = value.if_table();
  if (!table || is_sequence(*table)) return write_lua_json(out, value);
  write_table_object(out, *table, [&out](std::string_view key, const LuaValue& v) {
    if (key == "items") {
      write_items(out, v);
    } else {
      write_lua_json(out, v);
    }
  });
}

// A segment's `acts`: an object of acts, a list counting as none.
void write_acts(JsonWriter& out, const LuaValue* value) {
  if (!value) return write_empty_object(out);
  const LuaTable* table = value->if_table();
  if (!table) return write_lua_json(out, *value);
  if (is_sequence(*table)) return write_empty_object(out);
  write_table_object(out, *table, [&out](std::string_view, const LuaValue& v) { write_act(out, v); });
}

}  // namespace

void write_lua_json(JsonWriter& out, const LuaValue& value) {
  switch (value.kind()) {
    case LuaValue::Kind::Nil:
      out.null();
      return;
    case LuaValue::Kind::Bool:
      out.boolean(value.as_bool());
      return;
    case LuaValue::Kind::String:
      out.string(value.as_string());
      return;
    case LuaValue::Kind::Number: {
      const double x = value.as_number();
      if (auto i = lua_integer(x)) {
        out.int64(*i);
      } else if (std::isfinite(x)) {
        out.number(x);
      } else {
        out.null();
      }
      return;
    }
    case LuaValue::Kind::Table:
      break;
  }
  const LuaTable& table = value.as_table();
  if (is_sequence(table)) {
    out.begin_array();
    for (const auto& entry : table.entries) write_lua_json(out, entry.value);
    out.end_array();
    return;
  }
  write_table_object(out, table, [&out](std::string_view, const LuaValue& v) { write_lua_json(out, v); });
}

std::optional<std::string> character_name(std::string_view text) {
  const std::string_view name = text.substr(0, text.find('-'));
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    const char32_t c = next_code_point(name, pos);
    if (++count > 12) return std::nullopt;
    if (!is_ascii_letter(c) && !(c > 0xA9 && is_alphabetic(c))) return std::nullopt;
  }
  if (count < 2) return std::nullopt;
  return std::string(name);
}

bool write_segment(JsonWriter& out, const LuaValue& element) {
  const LuaTable* table = element.if_table();
  if (!table) return false;
  // In byte order, as the object lists them.
  static constexpr std::array<std::string_view, 6> fields = {"acts", "group", "instance", "mapID", "runs", "time"};
  const auto values = lua_fields(*table, fields);
  out.begin_object();
  out.key("acts");
  write_acts(out, values[0]);
  for (std::size_t i = 1; i < fields.size(); ++i) write_lua_member(out, fields[i], values[i]);
  out.end_object();
  return true;
}

std::optional<FarmSession> read_farm_session(const LuaValue& element, std::int64_t format) {
  const LuaTable* table = element.if_table();
  if (!table) return std::nullopt;
  const LuaValue* id = table->get("id");
  if (!id || !id->is_string()) return std::nullopt;
  const LuaValue* started = table->get("started");
  if (!started || !started->is_number()) return std::nullopt;
  const auto start = lua_integer(started->as_number());
  if (!start) return std::nullopt;

  FarmSession session;
  session.id = id->as_string();
  session.started = *start;
  if (const LuaValue* no_share = table->get("noShare"); no_share && no_share->is_bool()) {
    session.noShare = no_share->as_bool();
  }
  session.format = format;
  session.table = table;
  return session;
}

std::string session_upload_json(const FarmSession& session) {
  JsonWriter out;
  out.reserve(1024);  // most sessions fit
  out.begin_object();
  if (session.table) {
    enum { Addon, Char, Class, Ended, Faction, Id, Level, Locale, Realm, Segs, Started, Count };
    static constexpr std::array<std::string_view, Count> fields = {"addon", "char",   "class", "ended", "faction", "id",
                                                                   "level", "locale", "realm", "segs",  "started"};
    const auto values = lua_fields(*session.table, fields);
    // Keys in byte order.
    for (auto field : {Addon, Class, Ended, Faction}) write_lua_member(out, fields[field], values[field]);
    out.key("format").int64(session.format);
    for (auto field : {Id, Level, Locale}) write_lua_member(out, fields[field], values[field]);
    if (const LuaValue* ch = values[Char]; ch && ch->is_string()) {
      if (auto name = character_name(ch->as_string())) out.key("name").string(*name);
    }
    write_lua_member(out, fields[Realm], values[Realm]);
    out.key("segs").begin_array();
    if (const LuaValue* v = values[Segs]; v && v->is_table()) {
      for (const LuaValue* seg : lua_list(v->as_table())) write_segment(out, *seg);
    }
    out.end_array();
    write_lua_member(out, fields[Started], values[Started]);
  }
  out.end_object();
  return std::move(out).take();
}

std::expected<FarmSessions, FarmNewerFormat> read_farm_sessions(const LuaAssignments& assignments) {
  FarmSessions result;
  const LuaValue* db = lua_global(assignments, "QuillhavenDB");
  if (!db || !db->is_table()) return result;
  const LuaValue* farm = db->as_table().get("farm");
  if (!farm || !farm->is_table()) return result;
  const LuaTable& table = farm->as_table();

  if (const LuaValue* v = table.get("v"); v && v->is_number()) {
    if (auto format = lua_integer(v->as_number())) {
      if (*format >= 2) return std::unexpected(FarmNewerFormat{*format});
      result.format = *format;
    }
  }
  const LuaValue* sessions = table.get("sessions");
  if (!sessions || !sessions->is_table()) return result;
  const auto elements = lua_list(sessions->as_table());
  result.sessions.reserve(elements.size());
  for (const LuaValue* element : elements) {
    if (auto session = read_farm_session(*element, result.format)) result.sessions.push_back(std::move(*session));
  }
  return result;
}

std::vector<const FarmSession*> sessions_to_upload(const std::vector<FarmSession>& sessions, const State& state,
                                                   std::string_view label) {
  std::vector<const FarmSession*> out;
  for (const FarmSession& session : sessions) {
    if (!session.noShare && !state.has_session(label, session.id)) out.push_back(&session);
  }
  return out;
}

std::vector<std::string> session_batch_json(std::span<const FarmSession* const> batch) {
  std::vector<std::string> out;
  out.reserve(batch.size());
  for (const FarmSession* session : batch) out.push_back(session_upload_json(*session));
  return out;
}

}  // namespace qh
