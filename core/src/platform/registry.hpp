// Read-only access to the machine-wide registry (HKEY_LOCAL_MACHINE).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh::platform {

// Names of the sub-keys of `key_path` (single backslashes between its parts), in the
// registry's enumeration order. A name that cannot be read is left out; nothing when the
// key cannot be opened for reading.
std::optional<std::vector<std::string>> registry_subkey_names(std::string_view key_path);

// The text of the value `name` of `key_path`: REG_SZ, REG_EXPAND_SZ (not expanded) or
// REG_MULTI_SZ (the NULs between its strings as line feeds), trailing NULs removed.
// Nothing when the key cannot be opened or the value is missing or of another type.
std::optional<std::string> registry_string_value(std::string_view key_path, std::string_view name);

// The file-system path that a path text read from the registry names. On Windows that is
// the text itself; where the game runs under a compatibility layer, the host path it maps
// to. Nothing when it maps to no path.
std::optional<std::filesystem::path> registry_text_path(std::string_view text);

}  // namespace qh::platform
