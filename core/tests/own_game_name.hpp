// A name for the fake games that tests start. Test programs run side by side on one machine
// (and under Wine), each with games of its own, and a game whose path cannot be placed counts
// by its name alone: with a name of its own, one program's game is never another's.
#pragma once

#include <random>
#include <string>

namespace qh::test {

// "Wow", eight random letters and digits and ".exe", the same for the whole test program: a game
// executable name that fits comm's 15 bytes whole.
inline const std::string& own_game_name() {
  static const std::string name = [] {
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string out = "Wow";
    for (int i = 0; i < 8; ++i) out += letters[pick(random)];
    return out + ".exe";
  }();
  return name;
}

}  // namespace qh::test
