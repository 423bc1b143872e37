// Host paths are bytes; the game's files are expected in UTF-8.
#include "platform/path_text.hpp"
#include "text.hpp"

namespace qh::platform {

std::optional<std::string> path_utf8(const std::filesystem::path& p) {
  if (!is_valid_utf8(p.native())) return std::nullopt;
  return p.native();
}

std::string path_utf8_lossy(const std::filesystem::path& p) { return decode_utf8_lossy(p.native()); }

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(std::string(utf8)); }

}  // namespace qh::platform
