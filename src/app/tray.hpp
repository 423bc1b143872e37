// What the tray icon shows for a status record: one of three states, its tooltip and the
// menu's language. The shell draws it.
#pragma once

#include <string_view>

#include "shell_port.hpp"
#include "status.hpp"

namespace qh {

// Syncing wins; otherwise an unlinked PC, a missing addon, or a last sync with a problem or an
// account error needs attention. Scan and gold-book errors alone do not.
TrayState tray_state(const Status& status);

// Spanish exactly for "es", English for anything else.
bool tray_spanish(std::string_view language);

std::string_view tray_tooltip(TrayState state, bool spanish);

TrayLook tray_look(const Status& status);

}  // namespace qh
