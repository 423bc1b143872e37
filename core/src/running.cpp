/*
 * Decides whether the game of a version folder is running by comparing lower-cased names and path
 * text. find_game_processes and game_executable_names gather the two lists that game_running_in
 * takes, so one process list can serve for several folders. A process with a known image path is
 * judged by where its executable lies, and one without by its name alone.
 */
#include "running.hpp"

#include <algorithm>
#include <system_error>

#include "platform/path_text.hpp"
#include "platform/processes.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace qh {

namespace fs = std::filesystem;

namespace {

// Empty pieces are kept: "a\" gives "a" and "", and empty text gives one empty piece. The pieces
// are views into text, which must outlive them.
std::vector<std::string_view> split_backslash(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t cut = text.find('\\', start);
    if (cut == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, cut - start));
    start = cut + 1;
  }
}

// Expects folder already passed through normalised_path_text and names in lower case, since both
// are compared exactly.
bool matches(const ProcessInfo& process, std::string_view folder, const std::vector<std::string>& names) {
  if (!process.image_path) {
    if (names.empty()) return false;
    // Without a path the folder cannot be told, so the process counts for any version folder that
    // holds an executable of this name.
    const std::string name = ascii_lower(process.exe_name);
    return std::find(names.begin(), names.end(), name) != names.end();
  }
  const std::string image = normalised_path_text(*process.image_path);
  // The separator test keeps a sibling folder out: "c:\games\wow2\wow.exe" begins with
  // "c:\games\wow" but has "2" where the backslash must be. The size test comes first so that this
  // index is in range.
  if (image.size() <= folder.size() || !image.starts_with(folder) || image[folder.size()] != '\\') return false;
  const auto pieces = split_backslash(std::string_view(image).substr(folder.size() + 1));
  // Only an executable directly in the folder counts; "utils\wow.exe" makes two pieces and does
  // not match.
  if (pieces.size() == 1) return is_game_executable_name(pieces[0]);
  // The executable inside a game bundle: <bundle>.app\Contents\MacOS\<name>.
  return pieces.size() == 4 && is_game_bundle_name(pieces[0]) && pieces[1] == "contents" && pieces[2] == "macos" &&
         !pieces[3].empty();
}

}  // namespace

bool is_game_executable_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower.size() > 3 && lower.starts_with("wow") && lower.ends_with(".exe");
}

bool is_game_bundle_name(std::string_view name) {
  const std::string lower = ascii_lower(name);
  return lower.size() > 16 && lower.starts_with("world of warcraft") && lower.ends_with(".app");
}

std::string normalised_path_text(const fs::path& path) {
  std::string text = platform::path_utf8_lossy(path);
  std::replace(text.begin(), text.end(), '/', '\\');
  // Runs after the slashes are unified, so "//?/C:/Games/" loses its prefix too and ends as
  // "c:\games".
  if (text.starts_with("\\\\?\\")) text.erase(0, 4);
  while (text.ends_with('\\')) text.pop_back();
  return to_lower_full(text);
}

std::optional<std::vector<ProcessInfo>> find_game_processes() {
  auto entries = platform::list_processes(is_game_executable_name);
  // No list is kept apart from an empty one, so the caller can tell "unknown" from "not running".
  if (!entries) return std::nullopt;
  std::vector<ProcessInfo> processes;
  processes.reserve(entries->size());
  for (auto& entry : *entries) processes.push_back(ProcessInfo{std::move(entry.exe_name), std::move(entry.image_path)});
  return processes;
}

std::vector<std::string> game_executable_names(const fs::path& version_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(version_folder, ec);
  // A folder that cannot be opened gives an empty list, and an error midway ends the loop with the
  // names found so far.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const auto name = platform::path_utf8(it->path().filename());
    if (!name) continue;
    std::string lower = ascii_lower(*name);
    if (is_game_executable_name(lower)) {
      names.push_back(std::move(lower));
    } else if (is_game_bundle_name(lower)) {
      while (lower.ends_with(".app")) lower.resize(lower.size() - 4);
      // Bundles are listed without the suffix: "World of Warcraft.app" gives "world of warcraft".
      names.push_back(std::move(lower));
    }
  }
  return names;
}

bool game_running_in(const std::vector<ProcessInfo>& processes, const fs::path& version_folder,
                     const std::vector<std::string>& executable_names) {
  const std::string folder = normalised_path_text(version_folder);
  return std::any_of(processes.begin(), processes.end(),
                     [&](const ProcessInfo& p) { return matches(p, folder, executable_names); });
}

}  // namespace qh
