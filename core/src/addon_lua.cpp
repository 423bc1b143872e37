/*
 * Turns community data held as JSON into the text of a Lua file that assigns one global table.
 * build_community_lua writes the header fields and calls append_farm for each farm, which gathers
 * its lists from the farm_ helpers and its samples from sample_line. Input is checked field by
 * field: a bad value becomes 0, false or an empty string, or its piece is left out, so the Lua
 * around it keeps its shape. Text from the input reaches the output through lua_quote, and numbers
 * through lua_number or append_decimal. The functions share no mutable state and only append to
 * strings.
 */
#include "addon_lua.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "farm_sessions.hpp"
#include "house_key.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace qh {

using nlohmann::json;

namespace {

// ---- reading JSON values of the expected kind ----

const json* member(const json* obj, std::string_view key) {
  // Accepting null lets a lookup be made on a value that was itself not found. The result points
  // into the caller's document and is valid only as long as that document is unchanged.
  if (obj == nullptr || !obj->is_object()) return nullptr;
  const auto it = obj->find(key);
  return it == obj->end() ? nullptr : &*it;
}

// The bound is checked here because operator[] on a const array does not check it. The caller must
// already know that the value is an array.
const json* element(const json& array, std::size_t i) {
  return i < array.size() ? &array[i] : nullptr;
}

// A whole number without fraction or exponent, 0 to 2^64 - 1. A value built in code as a
// signed integer counts too when it is not negative.
std::optional<std::uint64_t> unsigned_int(const json* v) {
  // The JSON parser stores 5 as unsigned, -5 as signed and 5.0 or 5e0 as a float, so the stored
  // type decides: only the first of these passes.
  if (v == nullptr) return std::nullopt;
  if (v->type() == json::value_t::number_unsigned) return v->get<std::uint64_t>();
  if (v->type() == json::value_t::number_integer) {
    const auto i = v->get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
  }
  return std::nullopt;
}

// For ids, levels and counts where 0 means there is nothing to write; a zero is treated like a
// missing value.
std::optional<std::uint64_t> positive_unsigned_int(const json* v) {
  const auto u = unsigned_int(v);
  if (u && *u != 0) return u;
  return std::nullopt;
}

std::optional<double> number(const json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

bool is_non_negative(const json* v) {
  const auto d = number(v);
  return d && *d >= 0;  // NaN fails, -0 passes
}

bool is_positive(const json* v) {
  const auto d = number(v);
  return d && *d > 0;
}

// Returns a pointer into the document instead of a copy; null stands for missing or not a string,
// which differs from an empty string.
const std::string* text_of(const json* v) {
  return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

// Only a real JSON true gives "true"; the string "true" or the number 1 gives "false".
std::string_view bool_text(const json* v) {
  return v != nullptr && v->is_boolean() && v->get<bool>() ? "true" : "false";
}

// The longest value has 20 digits, so the buffer cannot overflow and the to_chars result needs no
// check. The two overloads need an exact 64-bit argument: a plain int would be ambiguous.
void append_decimal(std::string& out, std::uint64_t u) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, u);
  out.append(buf, res.ptr);
}

void append_decimal(std::string& out, std::int64_t i) {
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, res.ptr);
}

// ---- text rules ----

// The first n characters of valid UTF-8 text.
std::string first_chars(std::string text, std::size_t n) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so only the others are counted. The cut
    // falls on the first byte of character n + 1, never inside a sequence: "añb" with n = 2 keeps
    // three bytes.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == n) {
        text.resize(i);
        break;
      }
      ++chars;
    }
  }
  return text;
}

constexpr std::array<std::string_view, 9> kClassTokens = {"MAGE",   "ROGUE",   "DRUID",   "HUNTER", "PRIEST",
                                                          "SHAMAN", "WARRIOR", "PALADIN", "WARLOCK"};

constexpr std::array<std::string_view, 7> kActivityWords = {"mobs",     "fishing",   "mining",    "chests",
                                                            "skinning", "herbalism", "pickpocket"};

// Group ids are shown and compared in the game: short lower-case slugs only.
bool is_group_id(std::string_view g) {
  // The length is in bytes, which equals characters here because the loop admits ASCII only. A
  // leading hyphen is refused, while one in the middle or at the end passes.
  if (g.empty() || g.size() > 40 || g.front() == '-') return false;
  for (char c : g) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// ---- pieces of a sample line ----

std::string per_hour_then_piece(const json* v) {
  if (v == nullptr || !v->is_object()) return {};
  std::string entries;
  // The object's keys are held in byte order already.
  for (const auto& [key, value] : v->items()) {
    // A bad entry is skipped alone and the others stay. If none is left the whole field is
    // omitted, not written as an empty table.
    if (!is_house_key(key) || !is_non_negative(&value)) continue;
    if (!entries.empty()) entries += ", ";
    entries += '[';
    entries += lua_quote(key);
    entries += "] = ";
    entries += lua_number(&value);
  }
  if (entries.empty()) return {};
  return ", perHourThen = { " + entries + " }";
}

std::string kills_piece(const json* v) {
  // The list is flat, three numbers to a group, so a length that is not a multiple of 3 cannot be
  // split and drops the field.
  if (v == nullptr || !v->is_array() || v->empty() || v->size() % 3 != 0) return {};
  // Groups past the 60th are cut off and not even checked: 183 numbers make 61 groups, of which
  // 180 numbers are written.
  const std::size_t threes = std::min<std::size_t>(v->size() / 3, 60);
  std::string numbers;
  for (std::size_t t = 0; t < threes; ++t) {
    const auto a = unsigned_int(&(*v)[3 * t]);
    const auto b = unsigned_int(&(*v)[3 * t + 1]);
    const auto c = unsigned_int(&(*v)[3 * t + 2]);
    // One bad group discards the whole list, unlike the item lists, which skip single entries. The
    // first two numbers may be 0 to 1000 inclusive; the third must not be 0.
    if (!a || !b || !c || *a > 1000 || *b > 1000 || *c == 0) return {};
    if (t != 0) numbers += ", ";
    append_decimal(numbers, *a);
    numbers += ", ";
    append_decimal(numbers, *b);
    numbers += ", ";
    append_decimal(numbers, *c);
  }
  return ", kills = { " + numbers + " }";
}

std::string sample_items(const json* v) {
  if (v == nullptr || !v->is_array()) return {};
  std::string out;
  int kept = 0;
  for (const auto& item : *v) {
    // The limit counts entries written, not entries read, so skipped ones do not use up the 40
    // places.
    if (kept == 40) break;
    if (!item.is_array()) continue;
    const auto id = positive_unsigned_int(element(item, 0));
    const json* amount = element(item, 1);
    if (!id || !is_positive(amount)) continue;
    if (kept++ != 0) out += ", ";
    out += "{ ";
    append_decimal(out, *id);
    out += ", ";
    out += lua_number(amount);
    // The third number is optional: when it is missing, zero or not whole, the entry is still
    // written with two fields.
    if (const auto third = positive_unsigned_int(element(item, 2))) {
      out += ", ";
      append_decimal(out, *third);
    }
    out += " }";
  }
  return out;
}

// ---- pieces of a farm block ----

// "{ a, b }" pairs joined by ", ".
std::string farm_items(const json* v) {
  if (v == nullptr || !v->is_array()) return {};
  std::string out;
  for (const auto& item : *v) {
    // Both elements are indexed directly below, so the length must be checked first. Their values
    // are not checked: a non-number is written as 0, where farm_mobs would skip the entry.
    if (!item.is_array() || item.size() < 2) continue;
    if (!out.empty()) out += ", ";
    out += "{ " + lua_number(&item[0]) + ", " + lua_number(&item[1]) + " }";
  }
  return out;
}

std::string farm_mobs(const json* v) {
  if (v == nullptr || !v->is_array()) return {};
  std::string out;
  for (const auto& mob : *v) {
    if (!mob.is_array()) continue;
    const auto id = positive_unsigned_int(element(mob, 0));
    const json* rate = element(mob, 1);
    if (!id || !is_positive(rate)) continue;
    if (!out.empty()) out += ", ";
    out += "{ ";
    append_decimal(out, *id);
    out += ", " + lua_number(rate) + " }";
  }
  return out;
}

std::string farm_also(const json* v, std::string_view activity) {
  if (v == nullptr || !v->is_array()) return {};
  std::string out;
  // One flag per known word, so a repeated word is written once, at its first position. With
  // activity "mobs", the list mobs, fishing, fishing, cooking yields only "fishing".
  std::array<bool, kActivityWords.size()> kept{};
  for (const auto& word : *v) {
    const std::string* w = text_of(&word);
    if (w == nullptr || *w == activity) continue;
    for (std::size_t i = 0; i < kActivityWords.size(); ++i) {
      if (*w != kActivityWords[i] || kept[i]) continue;
      kept[i] = true;
      if (!out.empty()) out += ", ";
      out += lua_quote(*w);
    }
  }
  return out;
}

std::string farm_classes(const json* v) {
  if (v == nullptr || !v->is_array()) return {};
  std::string out;
  std::array<bool, kClassTokens.size()> kept{};
  for (const auto& pair : *v) {
    if (!pair.is_array() || pair.size() < 2) continue;
    // An unknown class or a zero count skips the pair before its flag is set, so a later valid
    // pair for the same class can still be written. After that the first pair wins and counts are
    // not added up.
    const auto token = class_name(&pair[0]);
    const auto count = positive_unsigned_int(&pair[1]);
    if (!token || !count) continue;
    for (std::size_t i = 0; i < kClassTokens.size(); ++i) {
      if (*token != kClassTokens[i] || kept[i]) continue;
      kept[i] = true;
      if (!out.empty()) out += ", ";
      out += "{ " + lua_quote(*token) + ", ";
      append_decimal(out, *count);
      out += " }";
    }
  }
  return out;
}

// Appends one farm table at the indentation of the farms list. A farm that is not an object still
// yields a block, with zeros, false and empty text, since the lookups then find nothing.
void append_farm(std::string& out, const json& farm) {
  const json* f = &farm;
  const std::string* activity = text_of(member(f, "activity"));
  const std::string_view activity_text = activity != nullptr ? std::string_view(*activity) : std::string_view();

  out += "    {\n";
  out += "      mapID = " + lua_number(member(f, "mapID")) + ", activity = " + lua_quote(activity_text) +
         ", weekly = ";
  out += bool_text(member(f, "weekly"));
  out += ",\n";
  out += "      players = " + lua_number(member(f, "players")) + ", sessions = " + lua_number(member(f, "sessions")) +
         ", hours = " + lua_number(member(f, "hours")) + ",\n";
  out += "      minLevel = " + lua_number(member(f, "minLevel")) + ", maxLevel = " +
         lua_number(member(f, "maxLevel")) + ",\n";
  out += "      moneyPerHour = " + lua_number(member(f, "moneyPerHour")) + ",\n";
  // These four are left out when missing or negative, so the reader can tell an absent figure from
  // a real 0. The fields above are always present and fall back to 0.
  for (const char* key : {"crowd", "lootsPerHour", "runsPerHour", "runSeconds"}) {
    const json* v = member(f, key);
    if (is_non_negative(v)) out += std::string("      ") + key + " = " + lua_number(v) + ",\n";
  }
  out += "      items = { " + farm_items(member(f, "items")) + " },\n";
  if (const auto mobs = farm_mobs(member(f, "mobs")); !mobs.empty()) out += "      mobs = { " + mobs + " },\n";
  if (const auto also = farm_also(member(f, "also"), activity_text); !also.empty()) {
    out += "      also = { " + also + " },\n";
  }
  if (const json* samples = member(f, "samples"); samples != nullptr && samples->is_array()) {
    std::string lines;
    int kept = 0;
    for (const auto& s : *samples) {
      // As with items, only samples that sample_line accepts count towards the 30.
      if (kept == 30) break;
      if (auto line = sample_line(s)) {
        lines += *line;
        ++kept;
      }
    }
    if (kept != 0) out += "      samples = {\n" + lines + "      },\n";
  }
  if (const auto classes = farm_classes(member(f, "classes")); !classes.empty()) {
    out += "      classes = { " + classes + " },\n";
  }
  if (const auto note = note_text(member(f, "note"))) out += "      note = " + lua_quote(*note) + ",\n";
  const std::string* group = text_of(member(f, "group"));
  // The group name is written only beside a valid group id; alone it is dropped.
  if (group != nullptr && is_group_id(*group)) {
    out += "      group = " + lua_quote(*group) + ",\n";
    if (auto name = note_text(member(f, "groupName"))) {
      // note_text has already joined white space and refused links, so the 40 characters are
      // counted on the tidied name.
      out += "      groupName = " + lua_quote(first_chars(std::move(*name), 40)) + ",\n";
    }
  }
  out += "    },\n";
}

}  // namespace

namespace {

// Bytes copied into a Lua string as they are (ASCII part; UTF-8 sequences are checked apart).
constexpr std::array<bool, 128> kPlainAscii = [] {
  std::array<bool, 128> t{};
  for (int b = 0x20; b < 0x7F; ++b) t[b] = b != '"' && b != '\\';
  return t;
}();

// Eight bytes that are all copied unchanged: ASCII from 0x20 to 0x7E, no '"', no '\\'.
// The bit tricks answer "is there such a byte in the word" exactly.
bool plain_word(const char* p) {
  // Subtracting 1 from each byte sets the high bit of a zero byte, and XOR with a repeated
  // character turns a match into zero. A borrow can mark a neighbour wrongly, but only above a
  // true match, so the answer for the whole word holds.
  constexpr std::uint64_t ones = 0x0101010101010101u;
  constexpr std::uint64_t highs = 0x8080808080808080u;
  std::uint64_t w;
  // Copying avoids an unaligned read; the caller must guarantee eight readable bytes at p.
  std::memcpy(&w, p, 8);
  const auto has_zero = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t special = (w & highs) | ((w - ones * 0x20) & ~w & highs) | has_zero(w ^ (ones * '"')) |
                                has_zero(w ^ (ones * '\\')) | has_zero(w ^ (ones * 0x7F));
  return special == 0;
}

// Appends the escaped bytes of `text`; false as soon as it meets bytes that are not UTF-8.
bool append_escaped(std::string& out, std::string_view text) {
  const char* p = text.data();
  const std::size_t n = text.size();
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < n) {
    while (n - i >= 8 && plain_word(p + i)) i += 8;
    // The eight-byte steps may land exactly on the end, where there is no byte left to read.
    if (i == n) break;
    const auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x80 && kPlainAscii[b]) {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      std::size_t next = i;
      const char32_t c = next_code_point(text, next);
      // U+FFFD is what the decoder gives for malformed bytes, but the text may also contain that
      // character itself. Only its own three-byte form EF BF BD is accepted; anything else stops
      // the function with part of the text possibly already in out.
      if (c == 0xFFFD && !(next - i == 3 && text.substr(i, 3) == "\xEF\xBF\xBD")) return false;
      i = next;
      continue;
    }
    // Unchanged bytes are copied in one block when an escape interrupts them. For a"b, the quote
    // at index 1 flushes a, sets run to 2 and adds the escape; the final append copies b.
    out.append(p + run, i - run);
    run = ++i;
    switch (b) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default: {
        // Always three digits, so a digit that follows cannot join the escape.
        const char esc[4] = {'\\', static_cast<char>('0' + b / 100), static_cast<char>('0' + b / 10 % 10),
                             static_cast<char>('0' + b % 10)};
        out.append(esc, 4);
      }
    }
  }
  out.append(p + run, n - run);
  return true;
}

}  // namespace

void append_lua_quote(std::string& out, std::string_view text) {
  const std::size_t mark = out.size();
  out += '"';
  if (!append_escaped(out, text)) {
    // Drops what the failed attempt appended but keeps the opening quote and the caller's earlier
    // text, then escapes a repaired copy. Valid text thus avoids the extra decoding.
    out.resize(mark + 1);
    append_escaped(out, decode_utf8_lossy(text));
  }
  out += '"';
}

std::string lua_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_lua_quote(out, text);
  return out;
}

// Always returns a number, so the result can stand after an equals sign: null, strings, booleans
// and other kinds give 0.
std::string lua_number(const json* value) {
  if (value == nullptr) return "0";
  std::string out;
  switch (value->type()) {
    case json::value_t::number_integer:
      append_decimal(out, value->get<std::int64_t>());
      return out;
    case json::value_t::number_unsigned: {
      const auto u = value->get<std::uint64_t>();
      // Values up to 9223372036854775807 keep all their digits; larger ones go through double and
      // may lose the last ones.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        append_decimal(out, u);
        return out;
      }
      return shortest_decimal(static_cast<double>(u));
    }
    case json::value_t::number_float: {
      const double d = value->get<double>();
      // Infinity and NaN have no Lua literal and would be read as names.
      if (!std::isfinite(d)) return "0";
      if (const auto whole = lua_integer(d)) {
        append_decimal(out, *whole);
        return out;
      }
      return shortest_decimal(d);
    }
    default:
      return "0";
  }
}

std::optional<std::string> note_text(const json* value) {
  const std::string* text = text_of(value);
  if (text == nullptr) return std::nullopt;
  std::string joined;
  joined.reserve(text->size());
  bool pending_space = false;
  std::size_t pos = 0;
  while (pos < text->size()) {
    const char32_t c = next_code_point(*text, pos);
    if (is_white_space(c)) {
      // A space is only remembered here and written before the next visible character. Leading and
      // trailing white space thus vanish and inner runs shrink to one space.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    append_utf8(joined, c);
  }
  if (joined.empty()) return std::nullopt;
  // Links are not passed on to the game.
  const std::string lower = to_lower_full(joined);
  for (std::string_view mark : {"http", "://", "www."}) {
    if (lower.find(mark) != std::string::npos) return std::nullopt;
  }
  return first_chars(std::move(joined), 300);
}

std::optional<std::string> class_name(const json* value) {
  const std::string* text = text_of(value);
  if (text == nullptr) return std::nullopt;
  // The match is exact, including case: "MAGE" passes and "Mage" does not.
  for (std::string_view token : kClassTokens) {
    if (*text == token) return std::string(token);
  }
  return std::nullopt;
}

std::optional<std::string> sample_line(const json& sample) {
  const json* s = &sample;
  const auto day = unsigned_int(member(s, "day"));
  const auto level = positive_unsigned_int(member(s, "level"));
  const auto seconds = positive_unsigned_int(member(s, "seconds"));
  const json* money_per_hour = member(s, "moneyPerHour");
  // These four fields are required and losing one drops the sample. Day may be 0, level and
  // seconds may not.
  if (!day || !level || !seconds || !is_non_negative(money_per_hour)) return std::nullopt;

  std::string out = "        { day = ";
  append_decimal(out, *day);
  out += ", level = ";
  append_decimal(out, *level);
  out += ", seconds = ";
  append_decimal(out, *seconds);
  out += ", moneyPerHour = " + lua_number(money_per_hour);
  if (const auto money = unsigned_int(member(s, "money"))) {
    out += ", money = ";
    append_decimal(out, *money);
  }
  // Each optional piece brings its own leading comma or is empty, so it can be appended without
  // looking at its neighbours.
  out += per_hour_then_piece(member(s, "perHourThen"));
  out += kills_piece(member(s, "kills"));
  if (const auto killed = unsigned_int(member(s, "killed"))) {
    out += ", killed = ";
    append_decimal(out, *killed);
  }
  if (const auto cls = class_name(member(s, "class"))) out += ", class = " + lua_quote(*cls);
  if (const std::string* name = text_of(member(s, "name"))) {
    if (const auto kept = character_name(*name)) out += ", name = " + lua_quote(*kept);
  }
  out += ", items = { " + sample_items(member(s, "items")) + " } },\n";
  return out;
}

std::string build_community_lua(const json& community, std::int64_t uploaded_through) {
  const json* c = &community;  // not an object: every lookup below finds nothing
  std::string out;
  out += "-- Quill Haven Data: lo escribe la app de Quill Haven. No lo edites: se reescribe solo.\n";
  out += "QuillhavenCommunity = {\n";
  out += "  v = 1,\n";
  out += "  generated = " + lua_number(member(c, "generated")) + ",\n";
  out += "  sharing = ";
  out += bool_text(member(c, "sharing"));
  out += ",\n";
  out += "  member = ";
  out += bool_text(member(c, "member"));
  out += ",\n";
  out += "  uploadedThrough = ";
  // Comes from the caller, not from the JSON, and is printed as a signed number.
  append_decimal(out, uploaded_through);
  out += ",\n";
  const std::string* week = text_of(member(c, "week"));
  out += "  week = " + lua_quote(week != nullptr ? std::string_view(*week) : std::string_view()) + ",\n";
  out += "  total = " + lua_number(member(c, "total")) + ",\n";
  out += "  farms = {\n";
  // The farms table is written even when the list is missing or of another kind; it is then empty.
  if (const json* farms = member(c, "farms"); farms != nullptr && farms->is_array()) {
    for (const auto& farm : *farms) append_farm(out, farm);
  }
  out += "  },\n";
  out += "}\n";
  return out;
}

}  // namespace qh
