// A file-system path as UTF-8 text and back: the logic compares and sorts names as UTF-8.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qh::platform {

// Nothing when the path is not valid Unicode.
std::optional<std::string> path_utf8(const std::filesystem::path& p);

// The path as UTF-8 with whatever is not valid Unicode replaced by U+FFFD.
std::string path_utf8_lossy(const std::filesystem::path& p);

std::filesystem::path path_from_utf8(std::string_view utf8);

}  // namespace qh::platform
