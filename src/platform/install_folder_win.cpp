#include <shlobj.h>
#include <windows.h>

#include "platform/install_folder.hpp"

namespace qh::platform {

std::optional<std::filesystem::path> usual_install_folder() {
  PWSTR folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(FOLDERID_ProgramFiles, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && folder != nullptr && folder[0] != L'\0') out = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  return out;
}

}  // namespace qh::platform
