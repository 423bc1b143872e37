// Drives of the Wine prefix: its dosdevices/<letter>: links.
#include "platform/drives.hpp"
#include "platform/wine_linux.hpp"

namespace qh::platform {

std::optional<std::filesystem::path> drive_root(char letter) {
  auto prefix = wine::prefix_dir(wine::process_env);
  if (!prefix) return std::nullopt;
  return wine::drive_dir(*prefix, letter);
}

}  // namespace qh::platform
