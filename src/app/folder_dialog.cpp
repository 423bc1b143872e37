/*
 * Takes the candidates in order of preference and returns a copy of the first that is a directory.
 */
#include "folder_dialog.hpp"

#include <system_error>

namespace qh {

namespace fs = std::filesystem;

std::optional<fs::path> folder_dialog_start(const std::optional<fs::path>& game_folder,
                                            const std::optional<fs::path>& usual_folder) {
  for (const auto* candidate : {&game_folder, &usual_folder}) {
    // With an error_code a failed lookup counts as "not a directory" instead of throwing.
    std::error_code ec;
    if (*candidate && fs::is_directory(**candidate, ec)) return **candidate;
  }
  return std::nullopt;
}

}  // namespace qh
