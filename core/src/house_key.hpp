// The key naming one auction house: "gm", 1 to 4 digits, "-", "Alliance" or "Horde".
#pragma once

#include <string_view>

namespace qh {

bool is_house_key(std::string_view text);

}  // namespace qh
