#include <windows.h>

#include <vector>

#include "platform/ui_language.hpp"
#include "platform/wide_win.hpp"

namespace qh {

std::optional<std::string> system_ui_language(const EnvLookup&) {
  ULONG count = 0;
  ULONG size = 0;
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size) || size == 0) return std::nullopt;
  std::vector<wchar_t> buffer(size);
  if (!::GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size) || count == 0) {
    return std::nullopt;
  }
  // A list of NUL-terminated names, ended by an empty one; the first is the user's choice.
  const std::wstring first(buffer.data());
  if (first.empty()) return std::nullopt;
  return platform::narrow_lossy(first);
}

}  // namespace qh
