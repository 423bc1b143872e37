/*
 * Loads a SavedVariables file by measuring, reading and then parsing it, and returns either the
 * assignments or the one error that stopped it. Size, read and parse failures share one variant,
 * which display turns into a Spanish message.
 */
#include "savedvars.hpp"

#include "lua_parse.hpp"
#include "platform/read_file.hpp"
#include "text.hpp"

namespace qh {

std::string SavedVariablesError::display() const {
  if (const auto* e = std::get_if<TooLarge>(&v)) {
    // The shift gives whole megabytes rounded down, so 100000000 bytes show as 95 MB.
    return "el archivo es demasiado grande (" + std::to_string(e->size >> 20) + " MB; el tope es 64 MB)";
  }
  if (const auto* e = std::get_if<Read>(&v))
    return "no se puede leer: " + os_error_text({e->os_error, std::system_category()});
  // The other two kinds have returned by now, so this get finds Parse.
  const auto& e = std::get<Parse>(v);
  return "no se entiende: línea " + std::to_string(e.line) + ", columna " + std::to_string(e.column) + ": " + e.message;
}

std::expected<LuaAssignments, LuaParseError> parse_lua_assignments(std::string_view bytes) {
  LuaAssignments out;
  LuaParseError error;
  // On failure whatever was put in out is dropped, and only the error leaves.
  if (!parse_lua_into(bytes, out, error)) return std::unexpected(std::move(error));
  return out;
}

std::expected<LuaAssignments, SavedVariablesError> read_saved_variables(const std::filesystem::path& path) {
  // Measured first so that an oversized file is refused without being read.
  const auto size = platform::file_size(path);
  if (!size) return std::unexpected(SavedVariablesError{SavedVariablesError::Read{size.error()}});
  if (*size > saved_variables_max_size)
    return std::unexpected(SavedVariablesError{SavedVariablesError::TooLarge{*size}});
  auto bytes = platform::read_whole_file(path, saved_variables_max_size);
  if (!bytes) return std::unexpected(SavedVariablesError{SavedVariablesError::Read{bytes.error()}});
  // The file may have grown since it was measured.
  if (bytes->size() > saved_variables_max_size) {
    return std::unexpected(SavedVariablesError{SavedVariablesError::TooLarge{bytes->size()}});
  }
  auto parsed = parse_lua_assignments(*bytes);
  if (!parsed) return std::unexpected(SavedVariablesError{std::move(parsed.error())});
  return std::move(*parsed);
}

}  // namespace qh
