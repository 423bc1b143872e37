// Collects what a directory watcher reports, for tests to wait on.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "platform/dir_watch.hpp"

namespace qh::test {

// Turns a watcher's callback into state a test can block on. The callback files each result under
// one mutex and wakes the waiters, so it may run on another thread than the test. Nothing is ever
// cleared, so waits and counters cover the recorder's whole life, and the callback keeps its
// address, so it must stay in place.
class WatchRecorder {
 public:
  qh::WatchCallback callback() {
    return [this](const qh::WatchResult& result) {
      std::lock_guard lock(mutex_);
      // Counts each result, whatever it holds, so calls can exceed the number of paths or losses.
      ++calls_;
      if (const auto* event = std::get_if<qh::WatchEvent>(&result)) {
        for (const auto& p : event->paths) paths_.push_back(p);
      }
      if (std::holds_alternative<qh::WatchLost>(result)) ++losses_;
      changed_.notify_all();
    };
  }
  bool wait_for_path(const std::filesystem::path& p, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    // The predicate runs before sleeping, so a path reported before this call returns true at
    // once. The match is exact path equality.
    return changed_.wait_for(lock, limit, [&] { return std::find(paths_.begin(), paths_.end(), p) != paths_.end(); });
  }
  bool wait_for_loss(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return losses_ > 0; });
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  int losses() {
    std::lock_guard lock(mutex_);
    return losses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::filesystem::path> paths_;
  int calls_ = 0;
  int losses_ = 0;
};

// A watcher of `folder` that reports to `recorder` (which must outlive it); none, with a test
// failure, when it cannot be made.
inline std::unique_ptr<qh::DirectoryWatcher> start_watch(WatchRecorder& recorder, const std::filesystem::path& folder) {
  auto watcher = qh::DirectoryWatcher::create(recorder.callback());
  if (!watcher) {
    ADD_FAILURE() << watcher.error();
    return nullptr;
  }
  if (const auto started = (*watcher)->watch(folder); !started) {
    ADD_FAILURE() << started.error();
    return nullptr;
  }
  // The pointer sits inside the expected, so it has to be moved out explicitly.
  return std::move(*watcher);
}

}  // namespace qh::test
