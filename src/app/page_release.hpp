// How long the window may stay hidden before its page is released, which ends the
// page's web-view process; the next show makes the page again.
#pragma once

#include <chrono>

#include "platform/environment.hpp"

namespace qh {

inline constexpr std::chrono::milliseconds page_release_after = std::chrono::minutes(5);

// page_release_after; a development build takes another delay, in whole milliseconds, from
// QH_PAGE_RELEASE_MS so that the program's own tests need not wait five minutes. A release
// build never reads the variable.
std::chrono::milliseconds page_release_delay(bool development, const EnvLookup& env = process_env);

}  // namespace qh
