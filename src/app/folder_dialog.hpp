// Where the folder dialog opens, so that choosing the game folder starts close to it.
#pragma once

#include <filesystem>
#include <optional>

namespace qh {

// The current game folder when it is a folder, else the folder where the game is usually
// installed when that is one; nothing when neither exists.
std::optional<std::filesystem::path> folder_dialog_start(const std::optional<std::filesystem::path>& game_folder,
                                                         const std::optional<std::filesystem::path>& usual_folder);

}  // namespace qh
