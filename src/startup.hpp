// Start-up rules that need no desktop framework: the restart marker, the
// minimised start and the page's content security policy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace qh {

// Left in the data folder by an update installed with the window hidden.
inline constexpr std::string_view restart_marker_name = "restart-minimized";

// The window's page policy. The page talks to the program over the web
// channel's own transport, so "qh://ipc" stands for that local origin.
inline constexpr std::string_view content_security_policy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; connect-src ipc: qh://ipc";

// The marker counts when its trimmed text is a signed 64-bit decimal t with
// now - 600 <= t <= now + 60.
bool restart_marker_honoured(std::string_view text, std::int64_t now);

// Reads the marker of `data_dir`, deletes it whatever it held, and says whether it counts.
bool take_restart_marker(const std::filesystem::path& data_dir, std::int64_t now);

// `args` without the program's own name.
bool start_minimized(bool marker_honoured, std::span<const std::string> args);

}  // namespace qh
