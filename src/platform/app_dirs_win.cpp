#include <windows.h>

#include <cstdio>
#include <functional>

#include "platform/app_dirs.hpp"
#include "text.hpp"

namespace qh {

std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
  // Folders below the user's profile inherit an access list that admits only the
  // user, the system and administrators.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(os_error_text(ec));
  return {};
}

std::expected<std::filesystem::path, std::string> instance_dir(const std::filesystem::path& data_dir) {
  if (auto made = make_private_dir(data_dir); !made) return std::unexpected(made.error());
  return data_dir;
}

std::string instance_socket_name(const std::filesystem::path& dir) {
  // Pipe names are machine-wide: the per-user folder tells users apart.
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016zx", std::hash<std::wstring>{}(dir.wstring()));
  return std::string("com.quillhaven.app-") + suffix;
}

}  // namespace qh
