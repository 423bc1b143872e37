// UTF-8 to and from the wide strings of the Windows API (UTF-16 in wchar_t), for the *_win.cpp files.
#pragma once

#include <string>
#include <string_view>

#include "platform/utf16.hpp"

namespace qh::platform {

// Invalid UTF-8 becomes U+FFFD.
inline std::wstring wide(std::string_view utf8) {
  const std::u16string units = utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

// Every unpaired surrogate becomes U+FFFD.
inline std::string narrow_lossy(std::wstring_view text) {
  return utf16_to_utf8_lossy(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

}  // namespace qh::platform
