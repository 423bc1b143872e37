/*
 * Tests the key piece by piece: prefix, place of the first dash, digits before it, and the exact,
 * case-sensitive faction text after it.
 */
#include "house_key.hpp"

namespace qh {

bool is_house_key(std::string_view text) {
  if (text.size() <= 2 || !text.starts_with("gm")) return false;
  const std::string_view rest = text.substr(2);
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash < 1 || dash > 4) return false;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return false;
  }
  const std::string_view faction = rest.substr(dash + 1);
  return faction == "Alliance" || faction == "Horde";
}

}  // namespace qh
