// Appending one block of bytes to a file with a single append request per write call.
#pragma once

#include <filesystem>
#include <string_view>

namespace qh {

// Opens `path` for appending (creating it, not its folder), writes all of `bytes`, closes it.
// Interrupted writes are retried; any other failure, or a write that accepts nothing, stops.
// Returns whether every byte was written.
bool append_to_file(const std::filesystem::path& path, std::string_view bytes) noexcept;

}  // namespace qh
