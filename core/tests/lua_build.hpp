// Builders for Lua trees in tests, so a case reads close to the Lua it stands for.
#pragma once

#include <initializer_list>
#include <string>

#include "savedvars.hpp"

namespace qh::lua_build {

inline LuaValue nil() { return LuaValue(); }
inline LuaValue num(double d) { return LuaValue::number(d); }
inline LuaValue str(std::string s) { return LuaValue::string(std::move(s)); }
inline LuaValue boolean(bool b) { return LuaValue::boolean(b); }

inline LuaEntry at(std::int64_t i, LuaValue v) { return LuaEntry{LuaKey::integer(i), std::move(v)}; }
inline LuaEntry named(std::string k, LuaValue v) { return LuaEntry{LuaKey::name(std::move(k)), std::move(v)}; }

inline LuaValue table(std::initializer_list<LuaEntry> entries) { return LuaValue::table(LuaTable{entries}); }

// Positional constructor {a, b, c}.
inline LuaValue list(std::initializer_list<LuaValue> values) {
  LuaTable t;
  std::int64_t i = 1;
  for (const auto& v : values) t.entries.push_back(at(i++, v));
  return LuaValue::table(std::move(t));
}

}  // namespace qh::lua_build
