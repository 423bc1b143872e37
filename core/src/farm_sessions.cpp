#include "farm_sessions.hpp"

#include <cmath>

#include "state.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace qh {

namespace {

// Adds a member whose key sorts after every key already there: no search of the map.
void append_member(json::object_t& members, const char* key, json value) {
  members.emplace_hint(members.end(), key, std::move(value));
}

// Adds the converted value of `key` when the table holds one.
void append_lua_member(json::object_t& members, const LuaTable& table, const char* key) {
  if (const LuaValue* v = table.get(key)) append_member(members, key, lua_to_json(*v));
}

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

// The object form of a table that is no sequence: nil entries left out, a later entry
// replacing an earlier one of the same key, each value made by `convert(key, value)`.
template <typename Convert>
json table_object(const LuaTable& table, Convert convert) {
  json object(json::value_t::object);
  auto& members = object.get_ref<json::object_t&>();
  for (const auto& entry : table.entries) {
    if (entry.value.is_nil()) continue;
    std::string key = entry.key.is_int() ? std::to_string(entry.key.as_int()) : entry.key.as_name();
    json converted = convert(key, entry.value);
    // Keys often come in order already; the hint makes those inserts constant time.
    const auto hint = !members.empty() && members.rbegin()->first < key ? members.end() : members.lower_bound(key);
    members.insert_or_assign(hint, std::move(key), std::move(converted));
  }
  return object;
}

// An act's `items` always go to the service as an object: a list is keyed by position
// ("1", "2", ...), and a value that converts to null becomes empty.
json items_json(const LuaValue& value) {
  if (const LuaTable* table = value.if_table(); table && is_sequence(*table)) {
    json keyed(json::value_t::object);
    auto& members = keyed.get_ref<json::object_t&>();
    std::size_t position = 0;
    // "1" to "9" come in byte order; from "10" on the hint misses and the map searches.
    for (const auto& entry : table->entries) {
      members.emplace_hint(members.end(), std::to_string(++position), lua_to_json(entry.value));
    }
    return keyed;
  }
  json converted = lua_to_json(value);
  if (converted.is_null()) return json(json::value_t::object);
  return converted;
}

json act_json(const LuaValue& value) {
  const LuaTable* table = value.if_table();
  if (!table || is_sequence(*table)) return lua_to_json(value);
  return table_object(*table, [](const std::string& key, const LuaValue& v) {
    return key == "items" ? items_json(v) : lua_to_json(v);
  });
}

// A segment's `acts`: an object of acts, a list counting as none.
json acts_json(const LuaValue* value) {
  if (!value) return json(json::value_t::object);
  const LuaTable* table = value->if_table();
  if (!table) return lua_to_json(*value);
  if (is_sequence(*table)) return json(json::value_t::object);
  return table_object(*table, [](const std::string&, const LuaValue& v) { return act_json(v); });
}

}  // namespace

json lua_to_json(const LuaValue& value) {
  switch (value.kind()) {
    case LuaValue::Kind::Nil:
      return nullptr;
    case LuaValue::Kind::Bool:
      return value.as_bool();
    case LuaValue::Kind::String:
      return value.as_string();
    case LuaValue::Kind::Number: {
      const double x = value.as_number();
      if (auto i = lua_integer(x)) return *i;
      if (std::isfinite(x)) return x;
      return nullptr;
    }
    case LuaValue::Kind::Table:
      break;
  }
  const LuaTable& table = value.as_table();
  if (is_sequence(table)) {
    json array(json::value_t::array);
    array.get_ref<json::array_t&>().reserve(table.entries.size());
    for (const auto& entry : table.entries) array.push_back(lua_to_json(entry.value));
    return array;
  }
  return table_object(table, [](const std::string&, const LuaValue& v) { return lua_to_json(v); });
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

std::optional<json> read_segment(const LuaValue& element) {
  const LuaTable* table = element.if_table();
  if (!table) return std::nullopt;
  json acts = acts_json(table->get("acts"));
  json segment(json::value_t::object);
  auto& members = segment.get_ref<json::object_t&>();
  // Keys in byte order.
  append_member(members, "acts", std::move(acts));
  for (const char* key : {"group", "instance", "mapID", "runs", "time"}) append_lua_member(members, *table, key);
  return segment;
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

json session_upload_json(const FarmSession& session) {
  json upload(json::value_t::object);
  if (!session.table) return upload;
  const LuaTable& table = *session.table;
  auto& members = upload.get_ref<json::object_t&>();
  // Keys in byte order.
  for (const char* key : {"addon", "class", "ended", "faction"}) append_lua_member(members, table, key);
  append_member(members, "format", session.format);
  for (const char* key : {"id", "level", "locale"}) append_lua_member(members, table, key);
  if (const LuaValue* ch = table.get("char"); ch && ch->is_string()) {
    if (auto name = character_name(ch->as_string())) append_member(members, "name", std::move(*name));
  }
  append_lua_member(members, table, "realm");
  json segs(json::value_t::array);
  if (const LuaValue* v = table.get("segs"); v && v->is_table()) {
    const auto elements = lua_list(v->as_table());
    segs.get_ref<json::array_t&>().reserve(elements.size());
    for (const LuaValue* seg : elements) {
      if (auto segment = read_segment(*seg)) segs.push_back(std::move(*segment));
    }
  }
  append_member(members, "segs", std::move(segs));
  append_lua_member(members, table, "started");
  return upload;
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

std::vector<json> session_batch_json(std::span<const FarmSession* const> batch) {
  std::vector<json> out;
  out.reserve(batch.size());
  for (const FarmSession* session : batch) out.push_back(session_upload_json(*session));
  return out;
}

}  // namespace qh
