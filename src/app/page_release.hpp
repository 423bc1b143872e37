// How long the window may stay hidden before its page is released, which ends the
// page's web-view process; the next show makes the page again. The page goes only when it
// says it holds nothing that a fresh page would not draw again from the same status.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/environment.hpp"

namespace qh {

inline constexpr std::chrono::milliseconds page_release_after = std::chrono::minutes(5);

// page_release_after; a development build takes another delay, in whole milliseconds, from
// QH_PAGE_RELEASE_MS so that the program's own tests need not wait five minutes. A release
// build never reads the variable.
std::chrono::milliseconds page_release_delay(bool development, const EnvLookup& env = process_env);

// What a hidden page answered when asked whether it holds anything.
enum class PageAnswer {
  nothing_held,
  held,
  none,  // no answer: a script error, a page not loaded yet, anything but a plain yes or no
};

// The window's questions to its hidden page. An answer counts only when it answers the latest
// question and the window has not been shown, hidden or given another page since it was asked.
class PageReleaseQuestions {
 public:
  // The window was shown or hidden, or its page was made or released.
  void window_changed() { ++latest_; }
  // A new question; its ticket comes back with the answer.
  std::uint64_t ask() { return ++latest_; }
  // Whether the answer to the question `ticket` lets the page go now.
  bool may_release(std::uint64_t ticket, PageAnswer answer, bool hidden) const {
    return ticket == latest_ && hidden && answer == PageAnswer::nothing_held;
  }

 private:
  std::uint64_t latest_ = 0;
};

}  // namespace qh
