/*
 * Finds files of a Wine prefix on the host by their Windows names. host_path checks the form of
 * the path, resolves its drive through drive_dir and hands the cleaned components to
 * join_ignoring_case, which looks up each one in the folder reached so far. File system errors
 * arrive as error codes and end as an empty result or an unmatched name.
 */
#include "platform/wine_linux.hpp"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "text.hpp"
#include "unicode.hpp"

namespace qh::platform::wine {

namespace fs = std::filesystem;

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Windows compares names without regard to case; the full lower-case mapping is close
// enough for matching the folders of an installation.
bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a == b) return true;
  // Names that are not valid UTF-8 can match only byte for byte, by the test above.
  if (!is_valid_utf8(a) || !is_valid_utf8(b)) return false;
  return to_lower_full(a) == to_lower_full(b);
}

// The entry of `dir` named `name`, exactly or else in another case (the smallest such name,
// so that the answer does not depend on the listing order).
std::optional<std::string> find_entry(const fs::path& dir, std::string_view name) {
  std::error_code ec;
  // Links are not followed here, so a link whose target is gone still counts as an entry.
  if (fs::symlink_status(dir / name, ec).type() != fs::file_type::not_found && !ec) return std::string(name);
  std::optional<std::string> best;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().native();
    // With both "Data" and "DATA" present, "data" finds "DATA", the smaller in byte order.
    if (same_name_ignoring_case(entry, name) && (!best || entry < *best)) best = entry;
  }
  return best;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // read() turns a failing read (a folder, an I/O error) into badbit instead of throwing.
  std::string text;
  char buf[1 << 14];
  while (in) {
    // The last, short read sets eofbit and failbit, which ends the loop after its bytes are
    // appended. Only badbit means failure, so an empty file gives an empty string.
    in.read(buf, sizeof buf);
    text.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  return text;
}

std::optional<fs::path> prefix_dir(const EnvLookup& env) {
  if (auto prefix = env("WINEPREFIX"); prefix && !prefix->empty()) return fs::path(*prefix);
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".wine";
  return std::nullopt;
}

std::optional<fs::path> drive_dir(const fs::path& prefix, char letter) {
  if (!is_ascii_letter(letter)) return std::nullopt;
  // Setting bit 0x20 lowers an ASCII letter ('C' 0x43 becomes 'c' 0x63); the check above rules out
  // other characters.
  const char lower = static_cast<char>(letter | 0x20);
  std::error_code ec;
  // canonical fails when the link or its target does not exist, so an unmapped drive gives
  // nothing.
  fs::path dir = fs::canonical(prefix / "dosdevices" / std::string{lower, ':'}, ec);
  if (ec || !fs::is_directory(dir, ec) || ec) return std::nullopt;
  return dir;
}

std::optional<fs::path> host_path(const fs::path& prefix, std::string_view text) {
  for (std::string_view device : {"\\\\?\\", "\\??\\"}) {
    if (text.starts_with(device)) {
      text.remove_prefix(device.size());
      break;
    }
  }
  // "C:" alone passes and yields the drive's folder itself.
  if (text.size() < 2 || !is_ascii_letter(text[0]) || text[1] != ':') return std::nullopt;
  if (text.size() > 2 && !is_separator(text[2])) return std::nullopt;  // drive-relative: no fixed folder
  auto dir = drive_dir(prefix, text[0]);
  if (!dir) return std::nullopt;

  std::vector<std::string_view> parts;
  std::size_t pos = 2;
  while (pos < text.size()) {
    while (pos < text.size() && is_separator(text[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && !is_separator(text[pos])) ++pos;
    const std::string_view part = text.substr(start, pos - start);
    if (part.empty() || part == ".") continue;
    // Resolved on the text alone, before any lookup, and never above the drive's root: "C:\..\a"
    // is "C:\a".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.emplace_back(part);
  }

  return join_ignoring_case(*dir, parts);
}

fs::path join_ignoring_case(const fs::path& dir, std::span<const std::string_view> parts) {
  fs::path out = dir;
  // Once a part is missing there is no folder to list below it, so lookups stop. The returned path
  // therefore need not exist.
  bool found = true;
  for (const std::string_view part : parts) {
    if (found) {
      if (auto entry = find_entry(out, part)) {
        out /= *entry;
        continue;
      }
      found = false;
    }
    out /= part;
  }
  return out;
}

}  // namespace qh::platform::wine
