// UTF-16 <-> UTF-8 conversion for the operating-system layer (Windows hands out UTF-16).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qh::platform {

// Every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);

// Nothing when the units hold an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// Invalid UTF-8 becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

}  // namespace qh::platform
