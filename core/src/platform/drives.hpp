// Drive letters of the machine.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string_view>

namespace qh::platform {

// The root of drive `letter` (an ASCII capital) when the drive exists and is ready;
// an absent drive or one without media answers nothing at once, without waiting.
std::optional<std::filesystem::path> drive_root(char letter);

// A drive root joined with the names in `parts` (UTF-8), which match the drive's entries
// without regard to case, as they do on Windows. No part needs to exist.
std::filesystem::path drive_path(const std::filesystem::path& root, std::initializer_list<std::string_view> parts);

}  // namespace qh::platform
