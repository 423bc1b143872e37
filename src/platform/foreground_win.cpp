#include <windows.h>

#include "platform/foreground.hpp"

namespace qh {

// The launching process owns the foreground right; pass it on to whoever asks next.
void allow_foreground_handover() { AllowSetForegroundWindow(ASFW_ANY); }

}  // namespace qh
