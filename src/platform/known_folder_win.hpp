// A folder the system names for the user or the machine (SHGetKnownFolderPath).
#pragma once

#include <windows.h>
// shlobj.h needs windows.h first.
#include <shlobj.h>

#include <filesystem>
#include <optional>

namespace qh::platform {

// Nothing when the system names no such folder.
inline std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR folder = nullptr;
  const HRESULT hr = ::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &folder);
  std::optional<std::filesystem::path> out;
  if (SUCCEEDED(hr) && folder != nullptr && folder[0] != L'\0') out = std::filesystem::path(folder);
  ::CoTaskMemFree(folder);
  return out;
}

}  // namespace qh::platform
