// FormatMessageW rather than the library's narrow text, which comes in the ANSI code page.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <system_error>

#include "platform/system_message.hpp"
#include "platform/utf16.hpp"

namespace qh::platform {

std::string system_error_message(int code) {
  wchar_t* buffer = nullptr;
  const DWORD length =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    if (buffer != nullptr) ::LocalFree(buffer);
    return std::system_category().message(code);
  }
  std::u16string_view units(reinterpret_cast<const char16_t*>(buffer), length);
  // The system's texts end in ".\r\n"; the caller puts the code after the text.
  while (!units.empty() && (units.back() == u'\r' || units.back() == u'\n' || units.back() == u' ')) {
    units.remove_suffix(1);
  }
  if (units.ends_with(u'.')) units.remove_suffix(1);
  std::string text = utf16_to_utf8_lossy(units);
  ::LocalFree(buffer);
  return text;
}

}  // namespace qh::platform
