// The store of the current user's start-with-the-system entries on this system.
#pragma once

#include <memory>

#include "autostart.hpp"

namespace qh::platform {

// The registry's Run and StartupApproved\Run values on Windows; XDG autostart files elsewhere.
std::unique_ptr<AutostartStore> system_autostart_store();

}  // namespace qh::platform
