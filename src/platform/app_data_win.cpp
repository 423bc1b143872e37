#include <string>

#include "build_config.hpp"
#include "platform/app_data.hpp"
#include "platform/known_folder_win.hpp"

namespace qh {

namespace fs = std::filesystem;

std::optional<fs::path> app_data_folder(const EnvLookup&) {
  std::optional<fs::path> roaming = platform::known_folder(FOLDERID_RoamingAppData);
  if (!roaming) return std::nullopt;
  return *roaming / build::identifier;
}

std::optional<fs::path> temp_data_folder(const EnvLookup&) {
  // The temporary folder Windows hands out lies inside the user's own profile.
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return std::nullopt;
  return fs::path(std::wstring(buffer, length)) / "Quillhaven";
}

}  // namespace qh
