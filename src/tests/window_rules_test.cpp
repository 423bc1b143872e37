// Rules of the main window that need no desktop: how long a hidden window keeps its page.
#include <gtest/gtest.h>

#include <string>

#include "page_release.hpp"

namespace qh {
namespace {

using namespace std::chrono_literals;

TEST(PageReleaseDelay, FiveMinutesUnlessADevelopmentBuildIsToldOtherwise) {
  const auto env_with = [](std::optional<std::string> value) -> EnvLookup {
    return [value](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "QH_PAGE_RELEASE_MS") return value;
      return std::nullopt;
    };
  };
  const struct {
    bool development;
    std::optional<std::string> value;
    std::chrono::milliseconds want;
  } cases[] = {
      {false, std::nullopt, 5min},
      {false, "200", 5min},  // a release build never takes it
      {true, std::nullopt, 5min},
      {true, "200", 200ms},
      {true, "0", 0ms},
      {true, "", 5min},
      {true, "-5", 5min},
      {true, "2s", 5min},
      {true, " 200", 5min},
      {true, "99999999999", 5min},  // past what a timer takes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_release_delay(c.development, env_with(c.value)), c.want)
        << c.development << " " << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace qh
