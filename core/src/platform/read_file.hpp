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

// The whole content of the regular file at `path` (links followed), or the system's error code.
// The open never waits (a FIFO has no writer to wait for). Anything but a regular file is refused
// once open: a folder with EISDIR, a pipe, socket or device with EINVAL (on Windows
// ERROR_ACCESS_DENIED and ERROR_INVALID_PARAMETER). Reads no more than `limit` + 1 bytes, so a
// caller can tell a file past its limit without reading it all.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace qh::platform
