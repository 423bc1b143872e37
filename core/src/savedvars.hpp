// Reader of the game's SavedVariables files: the data subset of Lua, no code runs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>

#include "lua_value.hpp"

namespace qh {

struct SavedVariablesError {
  struct TooLarge {
    std::uint64_t size;
  };
  struct Read {
    int os_error;  // a std::system_category() number, as the file reads report it
  };
  using Parse = LuaParseError;
  std::variant<TooLarge, Read, Parse> v;

  std::string display() const;
};

inline constexpr std::uint64_t saved_variables_max_size = 64ull << 20;

std::expected<LuaAssignments, LuaParseError> parse_lua_assignments(std::string_view bytes);
std::expected<LuaAssignments, SavedVariablesError> read_saved_variables(const std::filesystem::path& path);

}  // namespace qh
