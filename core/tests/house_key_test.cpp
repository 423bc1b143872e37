/*
 * Pins the key form: lowercase gm, one to four digits, a hyphen, then Horde or Alliance in exact
 * case, with nothing around it.
 */
#include <gtest/gtest.h>

#include "house_key.hpp"

namespace qh {
namespace {

TEST(HouseKey, AcceptsOnlyTheExactForm) {
  for (const char* ok : {"gm1-Horde", "gm0003-Alliance", "gm9999-Horde"}) EXPECT_TRUE(is_house_key(ok)) << ok;
  for (const char* bad : {"gm-Horde", "gm12345-Horde", "gm1-horde", "gm1-Alliance2", "GM1-Horde", "gm1_Horde",
                          "gm1-Horde-", "gm", "gm1", "", "xgm1-Horde", "gm1 -Horde"}) {
    EXPECT_FALSE(is_house_key(bad)) << bad;
  }
}

}  // namespace
}  // namespace qh
