// Start-up rules that need no desktop framework: the minimised start and the
// page's content security policy.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qh {

// The window's page policy. The page talks to the program over the web
// channel's own transport, so "qh://ipc" stands for that local origin.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: qh://ipc";

// `args` without the program's own name.
bool start_minimized(bool marker_honoured, std::span<const std::string> args);

}  // namespace qh
