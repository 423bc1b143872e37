// Whole-file reads with the operating system's error code on failure: a std::system_category() number
// (errno on Linux, GetLastError on Windows).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace qh::platform {

// Size in bytes of the file at `path` (links followed), or the system's error code.
std::expected<std::uint64_t, int> file_size(const std::filesystem::path& path);

// The whole content of the file at `path`, or the system's error code. Reads no more than
// `limit` + 1 bytes, so a caller can tell a file that grew past its limit.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace qh::platform
