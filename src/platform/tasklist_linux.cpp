#include "platform/tasklist.hpp"

namespace qh {

// /proc is the only source here.
std::optional<std::string> tasklist_csv() { return std::nullopt; }

}  // namespace qh
