// What only the Windows tests need of the system: the text its wide-character calls take.
#pragma once

#include <string>
#include <string_view>

namespace qh::test {

// UTF-8 as the UTF-16 of the wide-character calls; invalid UTF-8 becomes U+FFFD.
std::wstring wide(std::string_view utf8);

}  // namespace qh::test
