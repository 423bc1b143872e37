// A desktop notification with one action button: a toast on Windows, org.freedesktop.Notifications over
// D-Bus elsewhere.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace qh::platform {

struct Notification {
  std::string title;
  std::string line1;
  std::string line2;
  std::string action_label;
  std::string action_argument;  // what the button reports, e.g. "install"
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows the notification. `on_activate` runs on the notification service's callback thread when the user
  // clicks the notification or its button (both alike), at most once per notification. `on_failed` runs,
  // with the reason, when the system drops the notification after `show` has returned (Windows only).
  virtual std::expected<void, std::string> show(const Notification& notification, std::function<void()> on_activate,
                                                std::function<void(const std::string& error)> on_failed) = 0;
};

// The system's notification service for the application `app_id` (shown as `app_name`). On Windows the
// application is registered for notifications before the first one, its logo written into `data_folder`,
// and clicks in the notification centre reach it while the notifier lives. `bus_address` names a private
// D-Bus session bus for tests; empty means the user's own. Each system uses only its own of the two.
std::unique_ptr<Notifier> system_notifier(std::string app_id, std::string app_name, std::filesystem::path data_folder,
                                          std::string bus_address = {});

}  // namespace qh::platform
