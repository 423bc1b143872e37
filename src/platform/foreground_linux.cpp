#include "platform/foreground.hpp"

namespace qh {

// X11 and Wayland leave focus to the window manager; nothing to grant.
void allow_foreground_handover() {}

}  // namespace qh
