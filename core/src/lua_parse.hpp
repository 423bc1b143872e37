// The parser behind parse_lua_assignments, with an interface that needs no <expected>.
#pragma once

#include <string_view>

#include "lua_value.hpp"

namespace qh {

// Parses a whole file's bytes into its top-level assignments. On failure returns false,
// fills `error`, and leaves `out` in an unspecified state.
bool parse_lua_into(std::string_view bytes, LuaAssignments& out, LuaParseError& error);

}  // namespace qh
