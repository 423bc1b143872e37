/*
 * Hands back the standard library's own text, unlike Windows with nothing trimmed.
 */
#include <system_error>

#include "platform/system_message.hpp"

namespace qh::platform {

std::string system_error_message(int code) { return std::system_category().message(code); }

}  // namespace qh::platform
