#include <windows.h>

#include <string>

#include "platform/environment.hpp"
#include "platform/wide_win.hpp"

namespace qh {

std::optional<std::string> process_env(const char* name) {
  const std::u16string wide_name = platform::utf8_to_utf16(name);
  const auto* wname = reinterpret_cast<const wchar_t*>(wide_name.c_str());
  // The first call asks for the size, terminator included; the value may change in between.
  // An empty value also answers 0, so only ERROR_ENVVAR_NOT_FOUND means unset.
  ::SetLastError(ERROR_SUCCESS);
  DWORD size = ::GetEnvironmentVariableW(wname, nullptr, 0);
  while (size != 0) {
    std::wstring buffer(size, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wname, buffer.data(), size);
    if (got == 0) break;
    if (got < size) {
      buffer.resize(got);
      return platform::narrow_lossy(buffer);
    }
    size = got;
  }
  if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
  return std::string();
}

}  // namespace qh
