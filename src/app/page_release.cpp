#include "page_release.hpp"

#include <charconv>
#include <string>

namespace qh {

std::chrono::milliseconds page_release_delay(bool development, const EnvLookup& env) {
  if (!development) return page_release_after;
  const auto text = env("QH_PAGE_RELEASE_MS");
  if (!text) return page_release_after;
  // An int: the delay ends up on a Qt timer.
  int ms = 0;
  const char* end = text->data() + text->size();
  const auto [ptr, ec] = std::from_chars(text->data(), end, ms);
  if (ec != std::errc() || ptr != end || ms < 0) return page_release_after;
  return std::chrono::milliseconds(ms);
}

}  // namespace qh
