// Where the single-instance lock and socket live.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace qh {

// Creates `dir` (and its parents) when missing, usable by its owner only. An
// existing folder must belong to the user; its permissions are narrowed.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir);

// The user's private runtime folder, or a private folder inside the data folder
// when there is none. Never a folder other users can write to.
std::expected<std::filesystem::path, std::string> instance_dir(const std::filesystem::path& data_dir);

// The name the single-instance socket listens on inside `dir`.
std::string instance_socket_name(const std::filesystem::path& dir);

}  // namespace qh
