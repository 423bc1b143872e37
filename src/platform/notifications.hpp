// A desktop notification with one action button: a toast on Windows, org.freedesktop.Notifications over
// D-Bus elsewhere.
#pragma once

#include <expected>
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
  // clicks the notification or its button (both alike), at most once per notification.
  virtual std::expected<void, std::string> show(const Notification& notification,
                                                std::function<void()> on_activate) = 0;
};

// The system's notification service for the application `app_id` (shown as `app_name`). `bus_address`
// names a private D-Bus session bus for tests; empty means the user's own. Windows does not use it.
std::unique_ptr<Notifier> system_notifier(std::string app_id, std::string app_name, std::string bus_address = {});

}  // namespace qh::platform
