/*
 * Finds game folders on the machine and reads the few facts needed from them. find_install_paths
 * and list_drive_roots supply places to look, and detect_game_root turns them into an ordered list
 * without duplicates and returns the first folder in which list_versions finds an installation.
 * From a version folder, list_accounts and read_portal then read what lies under WTF. The path
 * helpers work on the native text of a path, and the file checks use error codes, so an entry that
 * cannot be examined is skipped and the search goes on.
 */
#include "discovery.hpp"

#include <algorithm>
#include <system_error>

#include "platform/drives.hpp"
#include "platform/path_text.hpp"
#include "platform/read_file.hpp"
#include "platform/registry.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace qh {

namespace fs = std::filesystem;

namespace {

// Paths are taken apart by hand: a registry value may use either slash whatever the host's
// own path rules are.
using Char = fs::path::value_type;
using NativeView = std::basic_string_view<Char>;

constexpr bool is_separator(Char c) { return c == Char('/') || c == Char('\\'); }

constexpr bool is_ascii_letter(Char c) {
  return (c >= Char('A') && c <= Char('Z')) || (c >= Char('a') && c <= Char('z'));
}

constexpr Char ascii_lower_char(Char c) { return c >= Char('A') && c <= Char('Z') ? Char(c + 32) : c; }

struct PathParts {
  Char drive = 0;  // lower case; 0 without a drive letter
  bool rooted = false;
  // Views into the text given to split_path, which must outlive them.
  std::vector<NativeView> components;
};

// Breaks a path into drive, root and names: "C:\Games\.\WoW\" gives drive 'c', rooted, and the
// components Games and WoW. A ".." is kept as an ordinary component and not resolved, and no file
// system is consulted.
PathParts split_path(NativeView text) {
  PathParts parts;
  std::size_t pos = 0;
  if (text.size() >= 2 && is_ascii_letter(text[0]) && text[1] == Char(':')) {
    parts.drive = ascii_lower_char(text[0]);
    pos = 2;
  }
  // Tells "C:\Games" from the drive-relative "C:Games", which would otherwise split into the same
  // parts.
  parts.rooted = pos < text.size() && is_separator(text[pos]);
  while (pos < text.size()) {
    while (pos < text.size() && is_separator(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !is_separator(text[pos])) ++pos;
    const NativeView component = text.substr(start, pos - start);
    // An empty component comes from trailing separators.
    if (component.empty() || (component.size() == 1 && component[0] == Char('.'))) continue;
    parts.components.push_back(component);
  }
  return parts;
}

// Lines split at line feeds; a carriage return before a line feed is part of the break.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // "a\r\nb\n" gives "a" and "b": a final line feed adds no empty line, and an empty text gives no
  // lines. The views point into `text`, so callers keep it alive while they use them.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

bool is_directory_followed(const fs::path& path) {
  // With an error code the check does not throw; a dangling link or a folder without access simply
  // counts as no directory.
  std::error_code ec;
  const bool dir = fs::is_directory(path, ec);
  return !ec && dir;
}

bool is_regular_file_followed(const fs::path& path) {
  std::error_code ec;
  const bool file = fs::is_regular_file(path, ec);
  return !ec && file;
}

// The entries of a folder with names that are valid Unicode; empty when it cannot be listed.
std::vector<std::pair<std::string, fs::path>> named_entries(const fs::path& folder) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  // increment(ec) reports trouble without throwing. An error part way ends the loop, and the
  // entries gathered so far are still returned.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& path = it->path();
    if (auto name = platform::path_utf8(path.filename())) out.emplace_back(std::move(*name), path);
  }
  return out;
}

// At most three pieces at single white-space characters; the last one is the rest.
std::vector<std::string_view> split_three(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < line.size() && pieces.size() < 2) {
    // next_code_point moves pos past the character, so `at` is needed to end the piece before the
    // white space, which may be several bytes long. Two blanks in a row produce an empty piece: "a
    // b" gives "a", "" and "b".
    const std::size_t at = pos;
    if (is_white_space(next_code_point(line, pos))) {
      pieces.push_back(line.substr(start, at - start));
      start = pos;
    }
  }
  pieces.push_back(line.substr(start));
  return pieces;
}

}  // namespace

bool is_version_folder_name(std::string_view name) {
  return name.size() >= 3 && name.front() == '_' && name.back() == '_';
}

// Works backwards over the text: `end` drops trailing separators, `start` finds the beginning of
// the last name. For "C:\Games\_retail_" start is 9 and parent_end becomes 8, which leaves
// "C:\Games". Only one level is removed, and a path whose last name does not match comes back
// unchanged.
fs::path game_folder_of(const fs::path& path) {
  const NativeView text = path.native();
  std::size_t end = text.size();
  while (end > 0 && is_separator(text[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !is_separator(text[start - 1])) --start;
  if (start == 0) return path;  // a single component has no parent
  const auto last = platform::path_utf8(fs::path(text.substr(start, end - start)));
  if (!last || !is_version_folder_name(*last)) return path;
  // Drop the separators before the last component, but keep a root's own one.
  std::size_t parent_end = start;
  while (parent_end > 0 && is_separator(text[parent_end - 1])) --parent_end;
  const bool drive_only = parent_end == 2 && text[1] == Char(':') && is_ascii_letter(text[0]);
  // One separator is put back where it is the root itself: "C:\_retail_" gives "C:\" and not the
  // drive-relative "C:", and "/_retail_" gives "/" and not an empty path.
  if (parent_end == 0 || drive_only) parent_end = std::min(start, parent_end + 1);
  return fs::path(text.substr(0, parent_end));
}

// Lets detect_game_root recognise one folder in two spellings: "C:/Games/" equals "c:\Games",
// while "C:\games" does not.
bool same_path(const fs::path& a, const fs::path& b) {
  const PathParts pa = split_path(a.native());
  const PathParts pb = split_path(b.native());
  return pa.drive == pb.drive && pa.rooted == pb.rooted && pa.components == pb.components;
}

std::vector<fs::path> find_install_paths() {
  const platform::Registry registry;
  std::vector<fs::path> paths;
  // The order of the keys matters, since detect_game_root tries the paths in the order they are
  // found here. A missing key or value is skipped and does not end the search.
  for (const std::string_view key :
       {"SOFTWARE\\WOW6432Node\\Blizzard Entertainment", "SOFTWARE\\Blizzard Entertainment"}) {
    const auto subkeys = registry.subkey_names(key);
    if (!subkeys) continue;
    for (const std::string& subkey : *subkeys) {
      // A prefix test, so subkeys with more text after the game's name are taken too.
      if (!subkey.starts_with("World of Warcraft")) continue;
      const auto text = registry.string_value(std::string(key) + "\\" + subkey, "InstallPath");
      if (!text) continue;
      if (auto path = registry.text_path(*text)) paths.push_back(std::move(*path));
    }
  }
  return paths;
}

std::vector<fs::path> list_drive_roots() {
  std::vector<fs::path> roots;
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    if (auto root = platform::drive_root(letter)) roots.push_back(std::move(*root));
  }
  return roots;
}

std::optional<std::pair<fs::path, std::vector<Install>>> detect_game_root(const std::optional<fs::path>& stored,
                                                                          const std::vector<fs::path>& registry_paths,
                                                                          const std::vector<fs::path>& drive_roots) {
  std::vector<fs::path> candidates;
  // Reduces each path to its game folder before comparing, so "D:\WoW\_retail_" and "D:\WoW"
  // become one candidate. The earlier one keeps its place, which preserves the priority of the
  // stored folder over the registry and of the registry over the default folders.
  auto add = [&](const fs::path& path) {
    fs::path folder = game_folder_of(path);
    for (const fs::path& earlier : candidates) {
      if (same_path(earlier, folder)) return;
    }
    candidates.push_back(std::move(folder));
  };
  if (stored) add(*stored);
  for (const fs::path& path : registry_paths) add(path);
  for (const fs::path& root : drive_roots) {
    add(platform::drive_path(root, {"Program Files (x86)", "World of Warcraft"}));
    add(platform::drive_path(root, {"Program Files", "World of Warcraft"}));
    add(platform::drive_path(root, {"World of Warcraft"}));
  }
  // Stops at the first folder with an installation, so folders of lower priority are not even
  // listed. A stored folder that no longer has one is passed over in the same way.
  for (const fs::path& candidate : candidates) {
    std::vector<Install> installs = list_versions(candidate);
    if (!installs.empty()) return std::make_pair(candidate, std::move(installs));
  }
  return std::nullopt;
}

std::vector<Install> list_versions(const fs::path& folder) {
  const fs::path root = game_folder_of(folder);
  std::vector<std::pair<std::string, fs::path>> kept;
  for (auto& [name, path] : named_entries(root)) {
    if (is_version_folder_name(name) && is_directory_followed(path))
      kept.emplace_back(std::move(name), root / path.filename());
  }
  // Directory listings come in no fixed order; sorting by the bytes of the name makes the result
  // repeatable.
  std::sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Install> installs;
  for (auto& [name, path] : kept) {
    const fs::path toc = addon_toc_path(path);
    if (!is_regular_file_followed(toc)) continue;  // without the addon it is no installation of ours
    // `toc` was built beforehand as its own path, so moving `path` in the same expression does not
    // disturb it. An addon whose .toc has no interface line still counts, with that field empty.
    installs.push_back(Install{std::move(name), std::move(path), toc_interface_line(toc)});
  }
  return installs;
}

std::optional<std::string> read_game_text_file(const fs::path& path) {
  auto bytes = platform::read_whole_file(path, game_text_file_limit);
  if (!bytes || bytes->size() > game_text_file_limit) return std::nullopt;
  return std::move(*bytes);
}

fs::path addon_toc_path(const fs::path& version_folder) {
  return version_folder / "Interface" / "AddOns" / "Quillhaven" / "Quillhaven.toc";
}

std::optional<std::string> toc_interface_line(const fs::path& toc) {
  const auto bytes = read_game_text_file(toc);
  if (!bytes) return std::nullopt;
  // Lossy decoding lets one bad byte elsewhere in the file pass without losing the interface line.
  const std::string text = decode_utf8_lossy(*bytes);
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  constexpr std::string_view key = "## interface:";
  for (std::string_view line : split_lines(text)) {
    while (line.starts_with(bom)) line.remove_prefix(bom.size());
    line = trim_white_space(line);
    if (line.size() < key.size()) continue;
    // Only the prefix is lowered for the comparison. The line itself is returned in the spelling
    // of the file, ready to stand as the first line of another .toc.
    if (ascii_lower(line.substr(0, key.size())) == key) return std::string(line);
  }
  return std::nullopt;
}

std::vector<GameAccount> list_accounts(const fs::path& version_folder) {
  std::vector<GameAccount> accounts;
  // A missing Account folder gives no entries and so an empty list. Folders without the addon's
  // saved file are left out.
  for (auto& [name, path] : named_entries(version_folder / "WTF" / "Account")) {
    if (!is_directory_followed(path)) continue;
    fs::path saved = path / "SavedVariables" / "Quillhaven.lua";
    if (is_regular_file_followed(saved)) accounts.push_back(GameAccount{std::move(name), std::move(saved)});
  }
  std::sort(accounts.begin(), accounts.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return accounts;
}

// Takes the first portal line with a known region: `SET portal "EU"` splits into SET, portal and
// "EU" in quotes, and ends as eu. A line with an unknown or empty value does not stop the search.
std::optional<std::string> read_portal(const fs::path& version_folder) {
  const auto bytes = read_game_text_file(version_folder / "WTF" / "Config.wtf");
  if (!bytes) return std::nullopt;
  const std::string text = decode_utf8_lossy(*bytes);
  for (const std::string_view raw : split_lines(text)) {
    const auto pieces = split_three(trim_white_space(raw));
    if (pieces.size() != 3 || !ascii_iequals(pieces[0], "set") || !ascii_iequals(pieces[1], "portal")) continue;
    // The third piece is the whole rest of the line, so extra blanks before the value are still
    // there and must go before the quotes can be stripped.
    std::string_view value = trim_white_space(pieces[2]);
    while (value.starts_with('"')) value.remove_prefix(1);
    while (value.ends_with('"')) value.remove_suffix(1);
    const std::string region = ascii_lower(value);
    for (const std::string_view known : {"eu", "us", "kr", "tw", "cn"}) {
      if (region == known) return region;
    }
  }
  return std::nullopt;
}

}  // namespace qh
