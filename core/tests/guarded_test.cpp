/*
 * Checks that a lock shuts out other threads, and that an exception leaving its holder ends the
 * process.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "guarded.hpp"

namespace qh {
namespace {

TEST(Guarded, SerialisesAccess) {
  Guarded<int> counter("counter", 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The temporary from lock() lives until the end of the full expression, so reading, adding
      // and storing all happen under it.
      for (int i = 0; i < 10000; ++i) ++*counter.lock();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(*counter.lock(), 40000);
}

TEST(GuardedDeathTest, HolderThatUnwindsBreaksTheLock) {
  EXPECT_DEATH(
      {
        Guarded<int> g("engine", 0);
        try {
          auto l = g.lock();
          throw std::runtime_error("fails while holding");
        } catch (...) {
        }
      },
      "lock engine is broken");
}

}  // namespace
}  // namespace qh
