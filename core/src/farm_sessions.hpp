// Farming sessions recorded by the addon, turned into the web service's upload objects.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "savedvars.hpp"

namespace qh {

class JsonWriter;
struct State;

// What a pass needs to decide about one session. The upload object is built only for the
// sessions that go out (most passes send none), from the session's table in the parsed file:
// that tree must outlive the session.
struct FarmSession {
  std::string id;  // as the addon wrote it; may be empty
  std::int64_t started = 0;
  bool noShare = false;  // counted, never sent
  std::int64_t format = 1;
  const LuaTable* table = nullptr;  // the element in the parsed file
};

struct FarmSessions {
  std::vector<FarmSession> sessions;
  std::int64_t format = 1;
};

// The addon saves its farm data in a format this program does not know yet.
struct FarmNewerFormat {
  std::int64_t format = 0;
  bool operator==(const FarmNewerFormat&) const = default;
};

std::expected<FarmSessions, FarmNewerFormat> read_farm_sessions(const LuaAssignments& assignments);

// One element of the addon's session list; nothing when it does not qualify. The session
// refers to `element`, which must outlive it.
std::optional<FarmSession> read_farm_session(const LuaValue& element, std::int64_t format);

// The object the web service takes for this session, as compact JSON text.
std::string session_upload_json(const FarmSession& session);

// Writes one element of a session's segment list; writes nothing and returns false when it
// is not a table.
bool write_segment(JsonWriter& out, const LuaValue& element);

// Generic conversion; objects list their keys in byte order.
void write_lua_json(JsonWriter& out, const LuaValue& value);

// The name before the first "-" of a character text, when it looks like a character name.
std::optional<std::string> character_name(std::string_view text);

// Sessions still to be sent for one account, in list order: shared, and not yet answered for
// by the server according to the State.
std::vector<const FarmSession*> sessions_to_upload(const std::vector<FarmSession>& sessions, const State& state,
                                                   std::string_view label);

// The upload objects of one batch, in order.
std::vector<std::string> session_batch_json(std::span<const FarmSession* const> batch);

}  // namespace qh
