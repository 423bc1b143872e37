// Clicks on the program's toasts: from the pop-up (the toast's own Activated event) and from the notification
// centre once the pop-up has gone (the class the application's CustomActivator names, registered with COM
// while the program runs). Either way the latest toast's handler runs, once. With no program running a click
// has nothing to install, so nothing is started for it.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace qh::platform {

// One toast's handler, run at most once whichever way its click arrives.
class ToastClick {
 public:
  explicit ToastClick(std::function<void()> handler) : handler_(std::move(handler)) {}
  void fire();

 private:
  std::atomic<bool> fired_{false};
  std::function<void()> handler_;
};

class ToastActivations {
 public:
  // The toast just shown, whose body and button report `argument`; it takes the place of the one before.
  void arm(std::wstring argument, std::shared_ptr<ToastClick> click);
  // A click in the notification centre, reporting the arguments of the toast or of its button.
  void activate(std::wstring_view arguments);

 private:
  std::mutex mutex_;
  std::wstring argument_;
  std::shared_ptr<ToastClick> click_;
};

// The activator class `clsid` registered with COM for as long as this object lives, from a thread of its
// own in the multithreaded apartment: clicks arrive on COM's threads there, whatever apartment the thread
// that made it is in.
class ToastActivator {
 public:
  static std::expected<std::unique_ptr<ToastActivator>, std::string> start(
      const GUID& clsid, std::shared_ptr<ToastActivations> activations);
  ~ToastActivator();
  ToastActivator(const ToastActivator&) = delete;
  ToastActivator& operator=(const ToastActivator&) = delete;

 private:
  ToastActivator() = default;
  std::promise<void> stop_;
  std::thread thread_;
};

}  // namespace qh::platform
