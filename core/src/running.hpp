// Whether the game of a version folder is running.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh {

// A running process whose executable name looks like the game's.
struct ProcessInfo {
  std::string exe_name;
  std::optional<std::filesystem::path> image_path;  // none when it cannot be queried
  bool operator==(const ProcessInfo&) const = default;
};

// Wow.exe, WowClassic.exe, WOWT.EXE: "wow...exe" in any ASCII case, longer than three bytes.
bool is_game_executable_name(std::string_view name);

// "world of warcraft....app" in any ASCII case, longer than 16 bytes.
bool is_game_bundle_name(std::string_view name);

// The path text used to compare paths: "/" as "\", no leading "\\?\", no trailing "\",
// full Unicode lower case.
std::string normalised_path_text(const std::filesystem::path& path);

// The processes that look like the game; none when the process list cannot be taken.
std::optional<std::vector<ProcessInfo>> find_game_processes();

// The game's executable names in a version folder, lower case, in listing order.
std::vector<std::string> game_executable_names(const std::filesystem::path& version_folder);

// Whether one of the processes is the game of that version folder.
bool game_running_in(const std::vector<ProcessInfo>& processes, const std::filesystem::path& version_folder,
                     const std::vector<std::string>& executable_names);

}  // namespace qh
