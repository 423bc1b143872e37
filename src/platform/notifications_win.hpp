// What the Windows notifier decides on its own, apart from the toast it shows.
#pragma once

#include <optional>
#include <string>

namespace qh::platform {

// Why no toast can be shown, for the notifier's setting (a Windows.UI.Notifications.NotificationSetting);
// none when toasts are enabled. Windows takes a toast that a setting blocks and drops it without an error.
std::optional<std::string> notification_setting_problem(int setting);

}  // namespace qh::platform
