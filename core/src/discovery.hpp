// Where the game keeps its files: candidate game folders, the version folders that carry the
// addon, the game accounts that have its SavedVariables file, and a version folder's region.
// Nothing here fails: what cannot be read is passed over.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qh {

// One version folder of a game folder that carries the addon.
struct Install {
  std::string name;                           // the version folder's name, e.g. "_retail_"
  std::filesystem::path path;                 // game folder joined with the name
  std::optional<std::string> interface_line;  // the addon .toc's "## Interface:" line
  bool operator==(const Install&) const = default;
};

// One account folder under WTF\Account that has the addon's SavedVariables file.
struct GameAccount {
  std::string name;
  std::filesystem::path saved_variables_path;
  bool operator==(const GameAccount&) const = default;
};

// At least three bytes, first and last an underscore.
bool is_version_folder_name(std::string_view name);

// The path itself, or its parent when its last component is a version-folder name.
std::filesystem::path game_folder_of(const std::filesystem::path& path);

// Component-wise equality: both slashes separate, repeated and trailing separators and "."
// do not count, the drive letter compares without regard to case, all else exactly.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Every "InstallPath" of the game's registry keys, in the order found, duplicates kept.
std::vector<std::filesystem::path> find_install_paths();

// The drive roots C:\ to Z:\ that exist, in letter order.
std::vector<std::filesystem::path> list_drive_roots();

// The first candidate game folder (stored folder, registry paths, then the default folders
// of each drive) that has at least one installation, with its installations.
std::optional<std::pair<std::filesystem::path, std::vector<Install>>> detect_game_root(
    const std::optional<std::filesystem::path>& stored, const std::vector<std::filesystem::path>& registry_paths,
    const std::vector<std::filesystem::path>& drive_roots);

// The installations of a game folder (or of the game folder of a version folder), by name.
std::vector<Install> list_versions(const std::filesystem::path& folder);

// Interface\AddOns\Quillhaven\Quillhaven.toc of a version folder.
std::filesystem::path addon_toc_path(const std::filesystem::path& version_folder);

// Config.wtf and the addon's .toc are a few KiB; a larger one is taken as unreadable.
inline constexpr std::uint64_t game_text_file_limit = std::uint64_t{1} << 20;

// The bytes of a small text file of the game folder; nothing when it is no regular file, cannot be
// read or is larger than `game_text_file_limit`.
std::optional<std::string> read_game_text_file(const std::filesystem::path& path);

// The first "## Interface:" line of a .toc, trimmed, in its own case.
std::optional<std::string> toc_interface_line(const std::filesystem::path& toc);

// The game accounts of a version folder, by name.
std::vector<GameAccount> list_accounts(const std::filesystem::path& version_folder);

// "eu", "us", "kr", "tw" or "cn" from WTF\Config.wtf's portal line.
std::optional<std::string> read_portal(const std::filesystem::path& version_folder);

}  // namespace qh
