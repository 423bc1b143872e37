// Read-only access to the machine-wide registry (HKEY_LOCAL_MACHINE).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::platform {

// The registry for one piece of work, such as one search for the game. Where the registry
// is a file (the game's compatibility layer keeps one), that file is read once, when the
// Registry is made, and later changes to it are not seen.
class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Names of the sub-keys of `key_path` (single backslashes between its parts), in the
  // registry's enumeration order. A name that cannot be read is left out; nothing when the
  // key cannot be opened for reading.
  std::optional<std::vector<std::string>> subkey_names(std::string_view key_path) const;

  // The text of the value `name` of `key_path`: REG_SZ, REG_EXPAND_SZ (not expanded) or
  // REG_MULTI_SZ (the NULs between its strings as line feeds), trailing NULs removed.
  // Nothing when the key cannot be opened or the value is missing or of another type.
  std::optional<std::string> string_value(std::string_view key_path, std::string_view name) const;

  // The file-system path that a path text read from the registry names. On Windows that is
  // the text itself; where the game runs under a compatibility layer, the host path it maps
  // to. Nothing when it maps to no path.
  std::optional<std::filesystem::path> text_path(std::string_view text) const;

 private:
  struct Contents;  // what an implementation keeps between calls
  std::unique_ptr<const Contents> contents_;
};

}  // namespace qh::platform
