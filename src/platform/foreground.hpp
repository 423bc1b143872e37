// Lets the running program bring its window to the front when a second launch
// hands over to it.
#pragma once

namespace qh {

void allow_foreground_handover();

}  // namespace qh
