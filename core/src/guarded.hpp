// A value behind a mutex whose lock breaks when a holder fails: a thread that unwinds
// while holding it may have left the value half changed, so the program stops rather
// than let anyone see it. Every later taker of a broken lock stops too.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <utility>

namespace qh {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    explicit Lock(Guarded& g) : g_(&g), lock_(g.mutex_), unwinding_at_start_(std::uncaught_exceptions()) {
      if (g_->broken_.load()) die(g_->name_);
    }
    Lock(Lock&& other) noexcept = default;
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    ~Lock() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > unwinding_at_start_) {
        g_->broken_.store(true);
        die(g_->name_);
      }
    }
    T& operator*() { return g_->value_; }
    T* operator->() { return &g_->value_; }
    // Releases early; the guard is unusable afterwards.
    void unlock() { lock_.unlock(); }

   private:
    Guarded* g_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_at_start_;
  };

  explicit Guarded(const char* name, T value = T{}) : name_(name), value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Lock lock() { return Lock(*this); }
  bool broken() const { return broken_.load(); }

 private:
  [[noreturn]] static void die(const char* name) {
    std::fprintf(stderr, "fatal: lock %s is broken: a thread failed while holding it\n", name);
    std::abort();
  }

  const char* name_;
  std::mutex mutex_;
  std::atomic<bool> broken_{false};
  T value_;
};

}  // namespace qh
