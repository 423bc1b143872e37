// The operating system's own text for one of its error numbers.
#pragma once

#include <string>

namespace qh::platform {

// The message of `code` in std::system_category (errno on Linux, GetLastError on Windows), as UTF-8,
// without the period and line break the system may end it with.
std::string system_error_message(int code);

}  // namespace qh::platform
