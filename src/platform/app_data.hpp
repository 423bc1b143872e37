// Where the program keeps its own files when APPDATA names no folder.
#pragma once

#include <filesystem>
#include <optional>

#include "platform/environment.hpp"

namespace qh {

// The system's per-user folder for the program's data (named after the program's
// identifier); nothing when the system names none.
std::optional<std::filesystem::path> app_data_folder(const EnvLookup& env = process_env);

// A folder under the temporary directory for the program's data. Where other users share
// that directory, the folder is the user's own (mode 0700, owner checked); nothing when no
// such folder can be had.
std::optional<std::filesystem::path> temp_data_folder(const EnvLookup& env = process_env);

}  // namespace qh
