// The data addon: Lua text for the game (strings, numbers, the community table).
//
// Everything the web service sends is turned into Lua source here, so every text goes
// through lua_quote and every number through lua_number; a value of the wrong JSON kind
// becomes a default or is left out, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qh {

// The Lua string literal of a text, in double quotes. Text that is not valid UTF-8 is
// quoted after lossy decoding, so the file stays UTF-8 throughout.
std::string lua_quote(std::string_view text);
// The same, appended to `out`.
void append_lua_quote(std::string& out, std::string_view text);

// The Lua number text of a value; anything but a finite number (nullptr included) is "0".
std::string lua_number(const nlohmann::json* value);
inline std::string lua_number(const nlohmann::json& value) { return lua_number(&value); }

// A free text cleaned for the game: white space runs collapsed to single spaces, nothing
// when empty or when it looks like a link, at most 300 characters.
std::optional<std::string> note_text(const nlohmann::json* value);

// One of the nine class tokens, or nothing.
std::optional<std::string> class_name(const nlohmann::json* value);

// One line of a farm's samples block (eight spaces of indent, line feed included), or
// nothing when the sample does not qualify.
std::optional<std::string> sample_line(const nlohmann::json& sample);

// The first line of Data.lua and the whole QuillhavenCommunity table, ending with "}\n".
std::string build_community_lua(const nlohmann::json& community, std::int64_t uploaded_through);

}  // namespace qh
