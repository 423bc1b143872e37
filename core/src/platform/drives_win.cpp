// Drive letters through GetLogicalDrives: a letter that is not mapped is never touched, and
// the critical-error box of an empty removable drive is turned off for the one query.
#include "platform/drives.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "platform/path_text.hpp"

namespace qh::platform {

std::optional<std::filesystem::path> drive_root(char letter) {
  if (letter < 'A' || letter > 'Z') return std::nullopt;
  const DWORD mask = GetLogicalDrives();
  if ((mask & (DWORD{1} << (letter - 'A'))) == 0) return std::nullopt;
  const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
  if (GetDriveTypeW(root) == DRIVE_NO_ROOT_DIR) return std::nullopt;
  DWORD previous = 0;
  const bool mode_set = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous) != 0;
  const DWORD attributes = GetFileAttributesW(root);
  if (mode_set) SetThreadErrorMode(previous, nullptr);
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  return std::filesystem::path(root);
}

std::filesystem::path drive_path(const std::filesystem::path& root, std::initializer_list<std::string_view> parts) {
  // The file system itself matches names without regard to case.
  std::filesystem::path out = root;
  for (const std::string_view part : parts) out /= path_from_utf8(part);
  return out;
}

}  // namespace qh::platform
