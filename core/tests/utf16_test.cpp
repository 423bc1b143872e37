/*
 * Checks conversion between UTF-16 and UTF-8 both ways, with a lossy form that replaces unpaired
 * surrogates and a strict form that refuses them.
 */
#include "platform/utf16.hpp"

#include <gtest/gtest.h>

namespace qh::platform {
namespace {

TEST(Utf16, PairsDecodeAndUnpairedSurrogatesAreReplaced) {
  const std::string r = "\xEF\xBF\xBD";
  const std::pair<std::u16string, std::string> cases[] = {
      {u"Wow.exe", "Wow.exe"},
      {u"caf\u00e9", "caf\xC3\xA9"},
      {u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {u"a\xD83D"
       u"b",
       "a" + r + "b"},
      {u"\xDE00\xD83D", r + r},
      {u"x\xD83D", "x" + r},
  };
  for (const auto& [units, utf8] : cases) {
    EXPECT_EQ(utf16_to_utf8_lossy(units), utf8);
    // An expected text holding the replacement character marks broken input, so no case may
    // contain a genuine U+FFFD.
    const bool clean = utf8.find(r) == std::string::npos;
    EXPECT_EQ(utf16_to_utf8(units), clean ? std::optional<std::string>(utf8) : std::nullopt);
    if (clean) {
      EXPECT_EQ(utf8_to_utf16(utf8), units);
    }
  }
  EXPECT_EQ(utf8_to_utf16("a\xFF"), u"a\xFFFD");
}

}  // namespace
}  // namespace qh::platform
