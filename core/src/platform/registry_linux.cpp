// The registry of the Wine prefix: its system.reg, a text file of sections
//   [Software\\Vendor\\Product] 1700000000
//   "Name"="text"            (REG_SZ)
//   "Name"=str(2):"text"     (REG_EXPAND_SZ)
//   "Name"=str(7):"a\0b\0"   (REG_MULTI_SZ)
// with backslash escapes inside the quotes and brackets.
#include "platform/registry.hpp"
#include "platform/utf16.hpp"
#include "platform/wine_linux.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace qh::platform {

namespace wine {

namespace fs = std::filesystem;

namespace {

// Other marks data whose text is not decoded; string_value answers nothing for it.
enum class ValueType { Other, Sz, ExpandSz, MultiSz };

struct Value {
  std::string name;
  ValueType type = ValueType::Other;
  std::string text;  // decoded, NULs kept
};

// Sections stay in file order, which sets both the order of sub-key names and which of two equal
// keys is found first.
struct Section {
  std::vector<std::string> key;  // key path split at its backslashes
  std::vector<Value> values;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes text up to the unescaped `delim` starting at pos and leaves pos after it. Escapes
// follow Wine's writer: \a \b \e \f \n \r \t \v, \x with up to four hex digits (a UTF-16
// unit), up to three octal digits, and a backslash before any other character keeps that
// character. Nothing when the delimiter never comes.
std::optional<std::string> parse_escaped(std::string_view line, std::size_t& pos, char delim) {
  // Collected as UTF-16 and converted only at the end, because an escape gives one unit:
  // \xd83d\xde00 is two halves that make U+1F600 only when converted together.
  std::u16string units;
  auto push = [&](char32_t c) {
    if (c < 0x10000) {
      units.push_back(static_cast<char16_t>(c));
    } else {
      // For U+1F600 the offset is 0xF600: its upper bits 0x3D give 0xD83D, its lower ten bits
      // 0x200 give 0xDE00.
      units.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  };
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == delim) {
      ++pos;
      return utf16_to_utf8_lossy(units);
    }
    if (c != '\\') {
      // The loop has no step of its own here and relies on next_code_point to move pos past the
      // character.
      push(next_code_point(line, pos));
      continue;
    }
    // A backslash that ends the line escapes nothing, and the delimiter can no longer come.
    if (++pos >= line.size()) break;
    const char e = line[pos];
    switch (e) {
      case 'a':
        units.push_back(u'\a');
        ++pos;
        continue;
      case 'b':
        units.push_back(u'\b');
        ++pos;
        continue;
      case 'e':
        units.push_back(0x1B);
        ++pos;
        continue;
      case 'f':
        units.push_back(u'\f');
        ++pos;
        continue;
      case 'n':
        units.push_back(u'\n');
        ++pos;
        continue;
      case 'r':
        units.push_back(u'\r');
        ++pos;
        continue;
      case 't':
        units.push_back(u'\t');
        ++pos;
        continue;
      case 'v':
        units.push_back(u'\v');
        ++pos;
        continue;
      default:
        break;
    }
    if (e == 'x') {
      std::size_t p = pos + 1;
      unsigned value = 0;
      int digits = 0;
      // Stops at four digits, so \x00411 is the unit 0x41 followed by a plain 1.
      for (; digits < 4 && p < line.size() && hex_digit(line[p]) >= 0; ++digits, ++p) {
        value = value * 16 + static_cast<unsigned>(hex_digit(line[p]));
      }
      // An \x without a hex digit after it falls under the general rule and keeps the x.
      if (digits == 0) {
        units.push_back(u'x');
        ++pos;
      } else {
        units.push_back(static_cast<char16_t>(value));
        pos = p;
      }
      continue;
    }
    if (e >= '0' && e <= '7') {
      unsigned value = 0;
      // Three octal digits reach at most 0777, which is 511 and fits one unit. In a\0b the b ends
      // the number, leaving a NUL between the letters.
      for (int digits = 0; digits < 3 && pos < line.size() && line[pos] >= '0' && line[pos] <= '7'; ++digits, ++pos) {
        value = value * 8 + static_cast<unsigned>(line[pos] - '0');
      }
      units.push_back(static_cast<char16_t>(value));
      continue;
    }
    push(next_code_point(line, pos));
  }
  return std::nullopt;
}

// Empty parts are dropped, so leading, trailing or doubled backslashes make no difference, and an
// empty path gives no parts at all.
std::vector<std::string> split_key(std::string_view key) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= key.size()) {
    const std::size_t end = std::min(key.find('\\', start), key.size());
    if (end > start) parts.emplace_back(key.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Equal bytes settle it at once; only names that differ pay for lower-casing both.
bool same_name(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return to_lower_full(a) == to_lower_full(b);
}

// A value line: "Name"=... or @=... (the unnamed value).
std::optional<Value> parse_value(std::string_view line) {
  Value value;
  std::size_t pos = 0;
  if (line.starts_with('@')) {
    pos = 1;
  } else if (line.starts_with('"')) {
    pos = 1;
    auto name = parse_escaped(line, pos, '"');
    if (!name) return std::nullopt;
    value.name = std::move(*name);
  } else {
    // Neither a quoted name nor @, such as a blank line or a line of other metadata.
    return std::nullopt;
  }
  if (pos >= line.size() || line[pos] != '=') return std::nullopt;
  // From here positions count from the start of the data, not of the line: the text begins at 1
  // after a lone quote, at 8 after str(2):" and its like.
  const std::string_view data = line.substr(pos + 1);
  std::size_t text_at = 0;
  if (data.starts_with('"')) {
    value.type = ValueType::Sz;
    text_at = 1;
  } else if (data.starts_with("str(2):\"")) {
    value.type = ValueType::ExpandSz;
    text_at = 8;
  } else if (data.starts_with("str(7):\"")) {
    value.type = ValueType::MultiSz;
    text_at = 8;
  } else if (data.starts_with("str(1):\"")) {
    value.type = ValueType::Sz;
    text_at = 8;
  } else {
    // Kept with its name but no text, so a lookup finds the value and sees that it is not a
    // string.
    return value;  // a number, binary data or another type
  }
  auto text = parse_escaped(data, text_at, '"');
  if (!text) return std::nullopt;
  value.text = std::move(*text);
  return value;
}

// Goes line by line: a bracketed line opens a section, and each later value line is added to the
// section opened last. Whatever follows the closing bracket is ignored, as are lines before the
// first section. The result owns its strings, so the text may be freed afterwards.
std::vector<Section> parse_registry(std::string_view text) {
  std::vector<Section> sections;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with('[')) {
      std::size_t pos = 1;
      auto key = parse_escaped(line, pos, ']');
      if (!key) continue;
      sections.push_back(Section{split_key(*key), {}});
    } else if (!sections.empty()) {
      if (auto value = parse_value(line)) sections.back().values.push_back(std::move(*value));
    }
  }
  return sections;
}

// Whether `key` lies at or below `base`, compared part by part without regard to case.
bool under(const std::vector<std::string>& key, const std::vector<std::string>& base) {
  // A shorter key cannot lie below base, and this check keeps key[i] in range. An empty base has
  // every key under it.
  if (key.size() < base.size()) return false;
  for (std::size_t i = 0; i < base.size(); ++i) {
    if (!same_name(key[i], base[i])) return false;
  }
  return true;
}

// A key counts as existing when any section lies at or below it, even if it has no section of its
// own. With sections Software\A\B and Software\a\C, asking for Software gives the single name A,
// in the spelling met first. An existing key without children gives an empty list, not nothing.
std::optional<std::vector<std::string>> subkey_names(const std::vector<Section>& sections, std::string_view key_path) {
  const std::vector<std::string> base = split_key(key_path);
  bool exists = false;
  std::vector<std::string> names;
  for (const Section& section : sections) {
    if (!under(section.key, base)) continue;
    exists = true;
    if (section.key.size() == base.size()) continue;
    const std::string& child = section.key[base.size()];
    bool seen = false;
    for (const std::string& name : names) seen = seen || same_name(name, child);
    if (!seen) names.push_back(child);
  }
  if (!exists) return std::nullopt;
  return names;
}

std::optional<std::string> string_value(const std::vector<Section>& sections, std::string_view key_path,
                                        std::string_view name) {
  const std::vector<std::string> key = split_key(key_path);
  for (const Section& section : sections) {
    // Equal length together with under means the same key, not one below it.
    if (section.key.size() != key.size() || !under(section.key, key)) continue;
    for (const Value& value : section.values) {
      if (!same_name(value.name, name)) continue;
      if (value.type == ValueType::Other) return std::nullopt;
      // Trailing NULs go before the rest become line feeds: a, NUL, b, NUL turns into a, line
      // feed, b, with no line feed left at the end.
      std::string text = value.text;
      while (!text.empty() && text.back() == '\0') text.pop_back();
      if (value.type == ValueType::MultiSz) {
        for (char& c : text) {
          if (c == '\0') c = '\n';
        }
      }
      return text;
    }
    // The first section with this key decides; a later one with the same key is not searched.
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

}  // namespace wine

// Filled once in the constructor and const from then on, so the lookups share it without changing
// it.
struct Registry::Contents {
  std::optional<std::filesystem::path> prefix;
  std::optional<std::vector<wine::Section>> sections;  // nothing when system.reg cannot be read
};

Registry::Registry() {
  auto contents = std::make_unique<Contents>();
  contents->prefix = wine::prefix_dir(wine::process_env);
  if (contents->prefix) {
    // Without a prefix or a readable file, sections stays empty and both lookups answer nothing,
    // the same as for a missing key.
    if (auto text = wine::read_file(*contents->prefix / "system.reg")) contents->sections = wine::parse_registry(*text);
  }
  contents_ = std::move(contents);
}

// Defined here because unique_ptr can delete Contents only where the type is complete; the header
// merely declares it.
Registry::~Registry() = default;

std::optional<std::vector<std::string>> Registry::subkey_names(std::string_view key_path) const {
  if (!contents_->sections) return std::nullopt;
  return wine::subkey_names(*contents_->sections, key_path);
}

std::optional<std::string> Registry::string_value(std::string_view key_path, std::string_view name) const {
  if (!contents_->sections) return std::nullopt;
  return wine::string_value(*contents_->sections, key_path, name);
}

std::optional<std::filesystem::path> Registry::text_path(std::string_view text) const {
  // Needs the prefix alone, so paths can still be mapped when system.reg could not be read.
  if (!contents_->prefix) return std::nullopt;
  return wine::host_path(*contents_->prefix, text);
}

}  // namespace qh::platform
