/*
 * Either one is enough: the honoured marker or an argument exactly equal to "--minimized".
 */
#include "startup.hpp"

#include <algorithm>

namespace qh {

bool start_minimized(bool marker_honoured, std::span<const std::string> args) {
  return marker_honoured || std::ranges::find(args, std::string_view("--minimized")) != args.end();
}

}  // namespace qh
