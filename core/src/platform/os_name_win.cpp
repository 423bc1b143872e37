/*
 * Answers with a string literal, so the returned view stays valid throughout.
 */
#include "platform/os_name.hpp"

namespace qh {

std::string_view os_name() { return "windows"; }

}  // namespace qh
