// Drives of the Wine prefix: its dosdevices/<letter>: links.
#include "platform/drives.hpp"
#include "platform/wine_linux.hpp"

namespace qh::platform {

std::optional<std::filesystem::path> drive_root(char letter) {
  auto prefix = wine::prefix_dir(wine::process_env);
  if (!prefix) return std::nullopt;
  return wine::drive_dir(*prefix, letter);
}

std::filesystem::path drive_path(const std::filesystem::path& root, std::initializer_list<std::string_view> parts) {
  // A drive's folder is an ordinary host folder, where names differ by case.
  return wine::join_ignoring_case(root, {parts.begin(), parts.size()});
}

}  // namespace qh::platform
