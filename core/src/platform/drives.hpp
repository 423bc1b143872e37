// Drive letters of the machine.
#pragma once

#include <filesystem>
#include <optional>

namespace qh::platform {

// The root of drive `letter` (an ASCII capital) when the drive exists and is ready;
// an absent drive or one without media answers nothing at once, without waiting.
std::optional<std::filesystem::path> drive_root(char letter);

}  // namespace qh::platform
