// The replace step of the atomic write on Windows, apart from the system call it repeats.
#pragma once

#include <windows.h>

#include <functional>

namespace qh {

// How often the replace is tried, and the pause between two tries: ten tries within a second.
inline constexpr int kReplaceTries = 10;
inline constexpr DWORD kReplacePauseMs = 100;

// Whether a replace that failed with `error` may work a moment later: a virus scanner, an indexer
// or a backup tool has one of the two files open and lets go soon.
bool replace_may_work_later(DWORD error);

// Calls `replace` (ERROR_SUCCESS or the error it failed with) until it succeeds, fails for good, or
// was tried kReplaceTries times, calling `pause` between two tries. Returns its last answer.
DWORD replace_with_retries(const std::function<DWORD()>& replace, const std::function<void()>& pause);

}  // namespace qh
