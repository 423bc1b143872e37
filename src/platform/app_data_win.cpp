#include <windows.h>
#include <shlobj.h>

#include <string>

#include "build_config.hpp"
#include "platform/app_data.hpp"

namespace qh {

namespace fs = std::filesystem;

std::optional<fs::path> app_data_folder(const EnvLookup&) {
  PWSTR folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<fs::path> out;
  if (SUCCEEDED(hr) && folder != nullptr && folder[0] != L'\0') {
    out = fs::path(folder) / build::identifier;
  }
  ::CoTaskMemFree(folder);
  return out;
}

std::optional<fs::path> temp_data_folder(const EnvLookup&) {
  // The temporary folder Windows hands out lies inside the user's own profile.
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return std::nullopt;
  return fs::path(std::wstring(buffer, length)) / "Quillhaven";
}

}  // namespace qh
