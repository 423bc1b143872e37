// A recording shell for tests: every call is kept in order, from whichever thread it came.
// `on_call`, when set, runs at the start of every call (before it is recorded), on the caller's
// thread: tests use it to check which locks the caller holds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "shell_port.hpp"

namespace qh::test {

class FakeShell final : public ShellPort {
 public:
  struct Call {
    std::string what;     // "emit_status", "redraw_tray", "run_on_ui", "show_main_window", ...
    std::string payload;  // the status JSON or the URL
    TrayLook look;        // redraw_tray
    int code = 0;         // exit_program
  };

  void emit_status(const std::string& payload_json) override { record({"emit_status", payload_json, {}, 0}); }
  void redraw_tray(const TrayLook& look) override { record({"redraw_tray", "", look, 0}); }
  void run_on_ui(const std::function<void()>& fn) override {
    record({"run_on_ui", "", {}, 0});
    fn();
  }
  bool main_window_visible() override {
    record({"main_window_visible", "", {}, 0});
    std::lock_guard lock(mutex_);
    return window_visible;
  }
  void show_main_window() override {
    record({"show_main_window", "", {}, 0});
    std::lock_guard lock(mutex_);
    window_visible = true;
  }
  bool open_url(const std::string& url) override {
    record({"open_url", url, {}, 0});
    return open_url_works;
  }
  void release_instance_lock() override { record({"release_instance_lock", "", {}, 0}); }
  void retake_instance_lock() override { record({"retake_instance_lock", "", {}, 0}); }
  void exit_program(int code) override { record({"exit_program", "", {}, code}); }
  void restart_program() override { record({"restart_program", "", {}, 0}); }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::string> statuses() const { return payloads_of("emit_status"); }
  std::vector<TrayLook> looks() const {
    std::lock_guard lock(mutex_);
    std::vector<TrayLook> out;
    for (const Call& c : calls_) {
      if (c.what == "redraw_tray") out.push_back(c.look);
    }
    return out;
  }
  std::size_t count(const std::string& what) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Call& c : calls_) n += c.what == what ? 1 : 0;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  // Waits until `pred` holds for the calls so far; false when `limit` passed first.
  bool wait_until(const std::function<bool(const std::vector<Call>&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return pred(calls_); });
  }
  // Waits until `n` status events have been sent in all.
  bool wait_for_statuses(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return wait_until(
        [n](const std::vector<Call>& calls) {
          std::size_t seen = 0;
          for (const Call& c : calls) seen += c.what == "emit_status" ? 1 : 0;
          return seen >= n;
        },
        limit);
  }

  std::function<void(const std::string& what)> on_call;
  bool window_visible = false;
  bool open_url_works = true;

 private:
  std::vector<std::string> payloads_of(const std::string& what) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const Call& c : calls_) {
      if (c.what == what) out.push_back(c.payload);
    }
    return out;
  }
  void record(Call call) {
    if (on_call) on_call(call.what);
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
};

}  // namespace qh::test
