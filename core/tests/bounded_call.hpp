// A call that may hang (a reader stuck opening a FIFO) runs on a thread of its own with a
// generous time: a hang fails the calling test instead of stopping the whole test run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

namespace qh::test {

// The result of `call`, or nothing when it took longer than `limit`. Then `release` frees what the
// call waits for, and the call gets as long again to end; one that still runs is left behind.
// `call` must own everything it uses.
template <class Call>
std::optional<std::invoke_result_t<Call>> call_within(Call call, const std::function<void()>& release,
                                                      std::chrono::seconds limit = std::chrono::seconds(20)) {
  using Result = std::invoke_result_t<Call>;
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result> result;
  };
  auto shared = std::make_shared<Shared>();
  std::thread worker([shared, call = std::move(call)]() mutable {
    Result r = call();
    std::lock_guard lock(shared->mutex);
    shared->result.emplace(std::move(r));
    shared->done.notify_all();
  });
  std::unique_lock lock(shared->mutex);
  if (shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); })) {
    lock.unlock();
    worker.join();
    return std::move(shared->result);
  }
  lock.unlock();
  release();
  lock.lock();
  const bool ended = shared->done.wait_for(lock, limit, [&] { return shared->result.has_value(); });
  lock.unlock();
  if (ended) {
    worker.join();
  } else {
    worker.detach();
  }
  return std::nullopt;
}

}  // namespace qh::test
