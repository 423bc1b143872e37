// The name of the operating system the program was built for, as the web page expects it.
#pragma once

#include <string_view>

namespace qh {

// "windows" or "linux".
std::string_view os_name();

}  // namespace qh
