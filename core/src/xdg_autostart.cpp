/*
 * Keeps a start-with-the-system entry in one desktop file that holds both the command and the
 * user's on/off switch. Reading goes through entry_keys, which turns the text into keys with byte
 * offsets. The two setters use those offsets to replace only a value and copy the rest of the file
 * as it was. Nothing read is kept between calls; the only state is the folder. open_entries
 * creates that folder, so it comes before the first write.
 */
#include "xdg_autostart.hpp"

#include <cerrno>
#include <vector>

#include "platform/atomic_write.hpp"
#include "platform/path_text.hpp"
#include "platform/read_file.hpp"

namespace qh {

namespace {

// 1 MiB, or 1048576 bytes. The size is tested again after each read, so a longer text is never
// parsed.
constexpr std::uint64_t kMaxDesktopFile = 1u << 20;

// One line of a desktop file inside the [Desktop Entry] group that carries a key.
struct KeyLine {
  // All three offsets count from the start of the whole text, not of the line. In "[Desktop
  // Entry]\nHidden=true\n" the key Hidden has begin 16, value_begin 23 and end 27.
  std::size_t begin = 0;        // where the line starts
  std::size_t value_begin = 0;  // where its value starts
  std::size_t end = 0;          // where the line ends, before any "\r\n" or "\n"
  std::string key;
  // Trimmed but still escaped. Blanks after the value lie before `end`, so a replacement up to
  // `end` drops them.
  std::string raw_value;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The key lines of the main group, in file order.
std::vector<KeyLine> entry_keys(std::string_view text) {
  std::vector<KeyLine> keys;
  bool in_entry = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = text.find('\n', pos);
    if (next == std::string_view::npos) next = text.size();
    std::size_t end = next;
    // On an empty line `end` equals `pos`, and text[end - 1] would be the previous line's byte or,
    // at the very start, out of range.
    if (end > pos && text[end - 1] == '\r') --end;
    const std::string_view line = text.substr(pos, end - pos);
    const std::string_view trimmed = trim_blanks(line);
    if (!trimmed.empty() && trimmed.front() == '[') {
      // Any other header ends the group, so an Exec under "[Desktop Action New]" is not taken for
      // the entry's own.
      in_entry = trimmed == "[Desktop Entry]";
    } else if (in_entry && !trimmed.empty() && trimmed.front() != '#') {
      // Searched in the untrimmed line, so that adding `pos` gives a true offset in the text.
      const std::size_t eq = line.find('=');
      if (eq != std::string_view::npos) {
        std::size_t value_begin = eq + 1;
        while (value_begin < line.size() && is_blank(line[value_begin])) ++value_begin;
        keys.push_back(KeyLine{.begin = pos,
                               .value_begin = pos + value_begin,
                               .end = end,
                               .key = std::string(trim_blanks(line.substr(0, eq))),
                               .raw_value = std::string(trim_blanks(line.substr(value_begin)))});
      }
    }
    pos = next + 1;
  }
  return keys;
}

// The first line wins when a key is repeated. The pointer leads into `keys`, so the vector must
// outlive it and stay unchanged.
const KeyLine* find_key(const std::vector<KeyLine>& keys, std::string_view key) {
  for (const auto& k : keys) {
    if (k.key == key) return &k;
  }
  return nullptr;
}

// A desktop file's string escapes: \s, \n, \t, \r and \\.
std::string unescape_value(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    const char c = raw[++i];
    switch (c) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        // An unknown escape keeps its backslash, so no byte of the value is lost.
        out += '\\';
        out += c;
    }
  }
  return out;
}

// unescape_value turns the result back into the same text. The command \$ is stored as \\$ and
// read as \$ again.
std::string escape_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::error_code errno_code(int e) { return {e, std::generic_category()}; }

}  // namespace

std::optional<std::filesystem::path> xdg_autostart_folder(const char* xdg_config_home, const char* home) {
  if (xdg_config_home != nullptr && xdg_config_home[0] == '/') {
    return platform::path_from_utf8(xdg_config_home) / "autostart";
  }
  if (home != nullptr && home[0] != '\0') return platform::path_from_utf8(home) / ".config" / "autostart";
  return std::nullopt;
}

std::string desktop_exec_text(std::string_view program, std::string_view argument) {
  std::string out = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += "\" ";
  out += argument;
  std::string doubled;
  // Doubling comes last and covers the argument too. The program /opt/50%$x with the argument
  // --tray gives "/opt/50%%\$x" --tray.
  for (char c : out) {
    doubled += c;
    if (c == '%') doubled += '%';
  }
  return doubled;
}

// The suffix is appended as text, so a name with a dot keeps all of it: "a.b" becomes
// "a.b.desktop".
std::filesystem::path XdgAutostartStore::entry_path(std::string_view name) const {
  return folder_ / platform::path_from_utf8(std::string(name) + ".desktop");
}

std::string XdgAutostartStore::command_text(std::string_view program_path, std::string_view argument) const {
  return desktop_exec_text(program_path, argument);
}

std::expected<void, std::error_code> XdgAutostartStore::open_entries(std::string_view) {
  if (folder_.empty()) return std::unexpected(errno_code(ENOENT));
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  if (ec) return std::unexpected(ec);
  // is_directory can say no without setting an error, and ENOTDIR then stands in so that the
  // caller still gets a real code.
  if (!std::filesystem::is_directory(folder_, ec)) return std::unexpected(ec ? ec : errno_code(ENOTDIR));
  return {};
}

// The switch lives in the entry's own file, so the approvals are open whenever the entries are.
bool XdgAutostartStore::open_approvals(std::string_view) { return !folder_.empty(); }

bool XdgAutostartStore::approvals_exist(std::string_view) { return !folder_.empty(); }

std::optional<std::string> XdgAutostartStore::read_command(std::string_view name) {
  auto text = platform::read_whole_file(entry_path(name), kMaxDesktopFile);
  if (!text || text->size() > kMaxDesktopFile) return std::nullopt;
  const auto keys = entry_keys(*text);
  const KeyLine* exec = find_key(keys, "Exec");
  if (exec == nullptr) return std::nullopt;
  return unescape_value(exec->raw_value);
}

// Either key alone switches the entry off. A file that can't be read counts as not disabled.
bool XdgAutostartStore::approval_disabled(std::string_view name) {
  auto text = platform::read_whole_file(entry_path(name), kMaxDesktopFile);
  if (!text || text->size() > kMaxDesktopFile) return false;
  const auto keys = entry_keys(*text);
  const KeyLine* hidden = find_key(keys, "Hidden");
  const KeyLine* gnome = find_key(keys, "X-GNOME-Autostart-enabled");
  return (hidden != nullptr && hidden->raw_value == "true") || (gnome != nullptr && gnome->raw_value == "false");
}

std::expected<void, std::error_code> XdgAutostartStore::delete_entry(std::string_view name) {
  std::error_code ec;
  std::filesystem::remove(entry_path(name), ec);  // a missing file is no error here
  if (ec) return std::unexpected(ec);
  return {};
}

// The switch is a line in the entry's file and goes away with delete_entry, so there is nothing
// left to remove.
std::expected<void, std::error_code> XdgAutostartStore::delete_approval(std::string_view) { return {}; }

std::expected<void, std::error_code> XdgAutostartStore::set_command(std::string_view name, std::string_view command) {
  const auto path = entry_path(name);
  auto text = platform::read_whole_file(path, kMaxDesktopFile);
  if (text && text->size() <= kMaxDesktopFile) {
    const auto keys = entry_keys(*text);
    if (const KeyLine* exec = find_key(keys, "Exec")) {
      // Only the command changes; the user's other lines, their switch included, stay as they are.
      std::string updated = text->substr(0, exec->value_begin);
      updated += escape_value(command);
      updated += text->substr(exec->end);
      return write_file_atomically(path, updated);
    }
  }
  // Reached when the file can't be read, is too long or has no Exec key; the whole file is then
  // written anew, switched on.
  std::string fresh = "[Desktop Entry]\nType=Application\nName=Quill Haven\nExec=";
  fresh += escape_value(command);
  fresh += "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
  return write_file_atomically(path, fresh);
}

// Unlike approval_disabled, this reports an unreadable file as an error. It flips every switch
// line that says "off", repeated ones included.
std::expected<void, std::error_code> XdgAutostartStore::set_approval_enabled(std::string_view, std::string_view name) {
  const auto path = entry_path(name);
  auto text = platform::read_whole_file(path, kMaxDesktopFile);
  if (!text) return std::unexpected(std::error_code(text.error(), std::system_category()));
  if (text->size() > kMaxDesktopFile) return std::unexpected(errno_code(EFBIG));
  std::string updated;
  std::size_t copied = 0;
  for (const auto& k : entry_keys(*text)) {
    const char* replacement = nullptr;
    if (k.key == "Hidden" && k.raw_value == "true") replacement = "false";
    if (k.key == "X-GNOME-Autostart-enabled" && k.raw_value == "false") replacement = "true";
    if (replacement == nullptr) continue;
    // Copies the untouched text since the last replacement. This works because entry_keys returns
    // the lines in file order, so `copied` only grows.
    updated += text->substr(copied, k.value_begin - copied);
    updated += replacement;
    copied = k.end;
  }
  // A key line holds at least its "=", so k.end is never 0 and 0 means that nothing was replaced;
  // the file is not rewritten.
  if (copied == 0) return {};  // already enabled
  updated += text->substr(copied);
  return write_file_atomically(path, updated);
}

}  // namespace qh
