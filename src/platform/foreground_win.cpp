#include "platform/foreground.hpp"

#include <windows.h>

namespace qh {

// The launching process owns the foreground right; pass it on to whoever asks next.
void allow_foreground_handover() { AllowSetForegroundWindow(ASFW_ANY); }

}  // namespace qh
