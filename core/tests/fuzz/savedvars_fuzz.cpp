// libFuzzer target for the SavedVariables parser: any bytes must give either a tree or a
// failure with a sane position, never a crash, a sanitizer report or a hang.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lua_parse.hpp"

namespace {

void walk(const qh::LuaTable& table, int depth) {
  if (depth > qh::lua_max_depth) __builtin_trap();
  const auto list = qh::lua_list(table);
  if (list.size() > table.entries.size()) __builtin_trap();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] != table.get_int(static_cast<std::int64_t>(i + 1)) || list[i]->is_nil()) __builtin_trap();
  }
  for (const auto& e : table.entries) {
    if (e.key.is_name() && table.get(e.key.as_name()) == nullptr) __builtin_trap();
    if (const auto* t = e.value.if_table()) walk(*t, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qh::LuaAssignments out;
  qh::LuaParseError error;
  if (qh::parse_lua_into(bytes, out, error)) {
    for (const auto& [name, value] : out) {
      if (qh::lua_global(out, name) == nullptr) __builtin_trap();
      if (const auto* t = value.if_table()) walk(*t, 1);
    }
  } else {
    // A failure points at a byte of the file or just past its end.
    if (error.message.empty() || error.line == 0 || error.column == 0 || error.line > size + 1 ||
        error.column > size + 1) {
      __builtin_trap();
    }
  }
  return 0;
}
