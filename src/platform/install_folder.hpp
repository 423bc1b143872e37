// Where programs such as the game are usually installed.
#pragma once

#include <filesystem>
#include <optional>

namespace qh::platform {

// The Program Files folder on Windows. Where the game runs under Wine, the Wine prefix's
// C: drive (the folder its dosdevices/c: names). Nothing when there is none.
std::optional<std::filesystem::path> usual_install_folder();

}  // namespace qh::platform
