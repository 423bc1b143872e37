#include "json_read.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "json_write.hpp"
#include "text.hpp"

namespace qh {

// ---- JsonObject ----

JsonObject::JsonObject(std::vector<JsonMember> members) : members_(std::move(members)) {}

std::size_t JsonObject::size() const { return members_.size(); }
bool JsonObject::empty() const { return members_.empty(); }

const JsonValue* JsonObject::find(std::string_view key) const {
  for (auto it = members_.rbegin(); it != members_.rend(); ++it) {
    if (it->key == key && !it->key_lone_surrogate) return &it->value;
  }
  return nullptr;
}

// Shows the duplicates that find hides: {"a":1,"a":2} counts 2 for "a". It skips the same keys as
// find, so 0 here means null there.
std::size_t JsonObject::count(std::string_view key) const {
  std::size_t n = 0;
  for (const JsonMember& m : members_) n += m.key == key && !m.key_lone_surrogate ? 1 : 0;
  return n;
}

// ---- JsonValue ----

JsonValue JsonValue::boolean(bool b) {
  JsonValue v;
  v.data_ = b;
  return v;
}

JsonValue JsonValue::integer(std::int64_t i) {
  JsonValue v;
  JsonInteger n;
  n.negative = i < 0;
  // Two's-complement negation in unsigned arithmetic also covers INT64_MIN.
  n.magnitude = i < 0 ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  // Rounded beyond 2^53, which is why as_int64 and as_uint64 go by the magnitude instead.
  n.approx = static_cast<double>(i);
  v.data_ = n;
  return v;
}

JsonValue JsonValue::integer(std::uint64_t u) {
  JsonValue v;
  JsonInteger n;
  n.magnitude = u;
  n.approx = static_cast<double>(u);
  v.data_ = n;
  return v;
}

// An integer outside 64 bits. With fits false the exact readers return nothing, and the magnitude
// is left unset; just the sign and the approximate value count, and that value may be infinite.
JsonValue JsonValue::big_integer(double approx, bool negative) {
  JsonValue v;
  JsonInteger n;
  n.negative = negative;
  n.fits = false;
  n.approx = approx;
  v.data_ = n;
  return v;
}

JsonValue JsonValue::floating(double d) {
  JsonValue v;
  v.data_ = d;
  return v;
}

JsonValue JsonValue::string(std::string s) {
  JsonValue v;
  v.data_ = std::move(s);
  return v;
}

JsonValue JsonValue::array(JsonArray a) {
  JsonValue v;
  v.data_ = std::move(a);
  return v;
}

JsonValue JsonValue::object(JsonObject o) {
  JsonValue v;
  v.data_ = std::move(o);
  return v;
}

// The text has U+FFFD where the escape stood. Being a kind of its own, the value is not returned
// by as_string, so the altered text can't pass for the real one.
JsonValue JsonValue::lone_surrogate(std::string lossy) {
  JsonValue v;
  v.data_ = JsonLoneSurrogate{std::move(lossy)};
  return v;
}

std::optional<bool> JsonValue::as_bool() const {
  if (const bool* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

std::optional<std::int64_t> JsonValue::as_int64() const {
  const JsonInteger* n = std::get_if<JsonInteger>(&data_);
  if (!n || !n->fits) return std::nullopt;
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!n->negative) {
    if (n->magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(n->magnitude);
  }
  // The negative side reaches one further than the positive: max + 1 is 2^63, the magnitude of
  // INT64_MIN.
  if (n->magnitude > max + 1) return std::nullopt;
  // 2^63 has no positive int64 form to negate, so the minimum is returned directly.
  if (n->magnitude == max + 1) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(n->magnitude);
}

// Covers values built from either signed or unsigned input, since both store a magnitude; a
// negative integer gives nothing.
std::optional<std::uint64_t> JsonValue::as_uint64() const {
  const JsonInteger* n = std::get_if<JsonInteger>(&data_);
  if (!n || !n->fits || n->negative) return std::nullopt;
  return n->magnitude;
}

// Integers are accepted too, through their approximate value, so large ones may come back rounded
// and those beyond a double's range as infinity.
std::optional<double> JsonValue::as_double() const {
  if (const JsonInteger* n = std::get_if<JsonInteger>(&data_)) return n->approx;
  if (const double* d = std::get_if<double>(&data_)) return *d;
  return std::nullopt;
}

const JsonInteger* JsonValue::as_integer() const { return std::get_if<JsonInteger>(&data_); }
const std::string* JsonValue::as_string() const { return std::get_if<std::string>(&data_); }
const JsonArray* JsonValue::as_array() const { return std::get_if<JsonArray>(&data_); }
const JsonObject* JsonValue::as_object() const { return std::get_if<JsonObject>(&data_); }
const JsonLoneSurrogate* JsonValue::as_lone_surrogate() const { return std::get_if<JsonLoneSurrogate>(&data_); }
JsonArray* JsonValue::as_array() { return std::get_if<JsonArray>(&data_); }
JsonObject* JsonValue::as_object() { return std::get_if<JsonObject>(&data_); }

// Null both when the key is missing and when this value is no object, so lookups need no check of
// the kind first.
const JsonValue* JsonValue::find(std::string_view key) const {
  const JsonObject* o = as_object();
  return o ? o->find(key) : nullptr;
}

// The wording goes into the messages of the typed readers and of JsonRecord::open.
std::string JsonValue::describe() const {
  switch (kind()) {
    case Kind::Null:
      return "null";
    case Kind::Boolean:
      return *as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::Integer: {
      if (auto i = as_int64()) return "integer `" + std::to_string(*i) + "`";
      // Takes over from 2^63 up to 2^64 - 1, where the signed form no longer fits.
      if (auto u = as_uint64()) return "integer `" + std::to_string(*u) + "`";
      return "integer out of range";
    }
    case Kind::Float:
      // Infinity comes from literals such as 1e999, which parsing can keep.
      if (!std::isfinite(*as_double())) return "floating point out of range";
      return "floating point `" + shortest_decimal(*as_double()) + "`";
    case Kind::String: {
      std::string out = "string ";
      append_json_string(out, *as_string());
      return out;
    }
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
    case Kind::LoneSurrogate:
      return "string with a lone surrogate escape";
  }
  return "value";
}

// ---- parsing ----

namespace {

// What nlohmann refuses of valid JSON, found ahead of parsing so that the tree can keep it:
// every string with a lone surrogate escape and every number beyond a double's range. The
// text handed to nlohmann has stand-ins in their place (U+FFFD for the escape, 0 for the
// number), and the tree builder puts the real values back. They are told apart by their
// position among the strings (keys and values alike) and the numbers of the document,
// which nlohmann reports in document order.
struct Unreadables {
  // What remains of a replaced literal: its sign and whether it was an integer are all that
  // unreadable_number needs to rebuild the value.
  struct Number {
    std::size_t index;  // among the document's numbers
    bool negative;
    bool integer;  // written without fraction or exponent
  };
  std::vector<std::size_t> strings;  // indexes among the document's strings, ascending
  std::vector<Number> numbers;       // ascending by index
  std::string text;                  // the text with stand-ins; empty when none was needed

  bool any() const { return !strings.empty() || !numbers.empty(); }
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of a "\uXXXX" escape starting at pos, or -1 when there is none.
int unicode_escape_at(std::string_view text, std::size_t pos) {
  // The length test comes first, since walk_string also asks about positions at or past the end of
  // the text.
  if (pos + 6 > text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return -1;
  int unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = hex_value(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_number_char(char c) { return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'; }

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
bool is_json_number(std::string_view t) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t from = i;
    while (i < t.size() && is_digit(t[i])) ++i;
    // At least one digit is required, which refuses "-", "1." and "1e".
    return i > from;
  };
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    // A leading zero stands alone: in "012" the scan stops at the 1, and the length test at the
    // end refuses the literal.
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == t.size();
}

// A JSON number whose value is too large for a double; one too small for a double reads as
// zero and is no trouble.
bool beyond_double_range(std::string_view literal) {
  const std::size_t exponent_at = literal.find_first_of("eE");
  // Without an exponent it takes more than 308 digits to leave the range.
  if (exponent_at == std::string_view::npos && literal.size() < 309) return false;
  double value = 0;
  const auto res = std::from_chars(literal.data(), literal.data() + literal.size(), value);
  // This error is reported for too large and too small alike, so 1e999 and 1e-999 both get past
  // here and the digits must decide.
  if (res.ec != std::errc::result_out_of_range) return false;
  if (literal.starts_with('-')) literal.remove_prefix(1);
  // Without an exponent the search gives npos and the whole literal is the mantissa; "1e999"
  // splits into "1" and "e999".
  const std::size_t mantissa_end = std::min(literal.find_first_of("eE"), literal.size());
  return decimal_too_large(literal.substr(0, mantissa_end), literal.substr(mantissa_end));
}

// From just after a string's opening quote: where its closing quote is (or the text's end),
// with `on_lone` told where each lone surrogate escape starts. Plain runs are skipped with
// memchr: the program's files are mostly long texts.
template <class OnLone>
std::size_t walk_string(std::string_view text, std::size_t pos, OnLone on_lone) {
  // Finds c in the text before `end`, or returns `end` when there is none, also when `from`
  // already lies past it.
  const auto next = [&](std::size_t end, std::size_t from, char c) {
    return std::min(text.substr(0, end).find(c, from), end);
  };
  std::size_t quote = next(text.size(), pos, '"');
  while (true) {
    // Searched just up to the candidate quote; if no backslash comes before it, that quote closes
    // the string.
    const std::size_t escape = next(quote, pos, '\\');
    if (escape == quote) return quote;
    const int unit = unicode_escape_at(text, escape);
    if (unit < 0xD800 || unit > 0xDFFF) {
      pos = escape + (unit < 0 ? 2 : 6);  // another escape
    } else if (const int low = unicode_escape_at(text, escape + 6); unit <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF) {
      pos = escape + 12;  // a pair
    } else {
      on_lone(escape);
      pos = escape + 6;
    }
    // In a\"b" the first candidate is at 2 and the escape at 1; pos becomes 3, past the candidate,
    // and the search moves on to the quote at 4.
    if (pos > quote) quote = next(text.size(), pos, '"');  // that quote was escaped
  }
}

// Walks the text's strings and numbers the way a JSON reader does. In a text that is not
// JSON the walk may go astray; nlohmann then refuses the text all the same, since every
// stand-in is valid wherever its original was.
Unreadables find_unreadables(std::string_view text) {
  Unreadables found;
  std::size_t copied = 0;  // text[0, copied) is in found.text
  auto replace = [&](std::size_t from, std::size_t to, std::string_view stand_in) {
    found.text.append(text.substr(copied, from - copied));
    found.text.append(stand_in);
    copied = to;
  };
  std::size_t strings = 0;
  std::size_t numbers = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '"') {
      bool lone = false;
      pos = walk_string(text, pos + 1,
                        [&](std::size_t escape) {
                          // Six characters for six, so later error positions still match the
                          // caller's text.
                          replace(escape, escape + 6, "\\ufffd");
                          lone = true;
                        }) +
            1;
      // One entry per string, however many lone escapes it holds, because the builder asks once
      // per string.
      if (lone) found.strings.push_back(strings);
      ++strings;
    } else if (c == '-' || is_digit(c)) {
      const std::size_t start = pos;
      while (pos < text.size() && is_number_char(text[pos])) ++pos;
      const std::string_view literal = text.substr(start, pos - start);
      // A malformed run of number characters stays as it is, for nlohmann to refuse.
      if (is_json_number(literal) && beyond_double_range(literal)) {
        // Padded to the literal's length, so that an error further on names its own place.
        replace(start, pos, "0" + std::string(literal.size() - 1, ' '));
        found.numbers.push_back({numbers, literal.starts_with('-'), literal.find_first_of(".eE") == literal.npos});
      }
      // Counts ordinary numbers too, as TreeBuilder does; otherwise the noted indexes would not
      // match.
      ++numbers;
    } else {
      ++pos;
    }
  }
  // With nothing replaced the text stays empty and the caller parses its own, which saves the
  // copy.
  if (found.any()) found.text.append(text.substr(copied));
  return found;
}

// Builds the tree from nlohmann's SAX events. Open containers live on a stack; a
// finished value goes into the container below it (with the pending key for objects).
class TreeBuilder {
 public:
  using json = nlohmann::json;

  explicit TreeBuilder(const Unreadables* unreadables) : unreadables_(unreadables) {}

  bool null() { return add(JsonValue()); }
  bool boolean(bool b) { return add(JsonValue::boolean(b)); }
  bool number_integer(json::number_integer_t i) {
    // The three number handlers must call this before anything else, because it also advances the
    // count; leaving it out of one would shift the values restored after it.
    if (auto v = unreadable_number()) return add(std::move(*v));
    return add(JsonValue::integer(static_cast<std::int64_t>(i)));
  }
  bool number_unsigned(json::number_unsigned_t u) {
    if (auto v = unreadable_number()) return add(std::move(*v));
    return add(JsonValue::integer(static_cast<std::uint64_t>(u)));
  }
  bool number_float(json::number_float_t d, const json::string_t& literal) {
    if (auto v = unreadable_number()) return add(std::move(*v));
    // The reader hands integer literals beyond 64 bits over as floats; the literal tells.
    if (literal.find_first_of(".eE") == std::string::npos) {
      // For example 18446744073709551616, which is 2^64, stays an integer with an approximate
      // value instead of turning into a floating point number.
      return add(JsonValue::big_integer(d, !literal.empty() && literal[0] == '-'));
    }
    return add(JsonValue::floating(d));
  }
  bool string(json::string_t& s) {
    if (next_string_unreadable()) return add(JsonValue::lone_surrogate(std::move(s)));
    return add(JsonValue::string(std::move(s)));
  }
  // Not reached for JSON text, which has no binary values; the SAX interface demands the method.
  bool binary(json::binary_t&) { return add(JsonValue()); }

  bool start_object(std::size_t) { return open(JsonValue::object({})); }
  bool key(json::string_t& k) {
    // Keys take part in the string count just like values, so this must run for each key.
    key_lone_surrogate_.back() = next_string_unreadable();
    keys_.back() = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonValue::array({})); }
  bool end_array() { return close(); }

  // Returning false ends the parse; the first message is the one kept.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = ex.what();
    return false;
  }

  std::optional<JsonValue>& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool open(JsonValue container) {
    // json_max_depth containers may be open at once. One more is refused, and the false return
    // stops nlohmann before the tree grows deeper.
    if (stack_.size() >= json_max_depth) {
      error_ = "recursion limit exceeded: nesting deeper than " + std::to_string(json_max_depth) + " levels";
      return false;
    }
    stack_.push_back(std::move(container));
    // Arrays get a key slot too, though they don't use it, so that the back of all three stacks
    // belongs to the same container.
    keys_.emplace_back();
    key_lone_surrogate_.push_back(false);
    return true;
  }

  bool close() {
    // The container leaves the stack before it is added, so that add sees its parent and the
    // parent's pending key: in {"a":{"b":1}} closing the inner object finds "a" on top again.
    JsonValue done = std::move(stack_.back());
    stack_.pop_back();
    keys_.pop_back();
    key_lone_surrogate_.pop_back();
    return add(std::move(done));
  }

  bool add(JsonValue v) {
    // No container is open, so this is the document's top-level value.
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    JsonValue& top = stack_.back();
    if (JsonArray* a = top.as_array()) {
      a->push_back(std::move(v));
    } else {
      // Whatever is not an array here is an object, since open receives no other kind. Members are
      // appended without a look at equal keys, so duplicates survive for find, count and
      // JsonRecord to deal with.
      top.as_object()->members().push_back(
          JsonMember{std::move(keys_.back()), std::move(v), key_lone_surrogate_.back()});
    }
    return true;
  }

  // Whether the string now read (a key or a value) held a lone surrogate.
  bool next_string_unreadable() {
    const std::size_t index = strings_seen_++;
    if (!unreadables_ || next_string_ >= unreadables_->strings.size()) return false;
    // The indexes ascend, so comparing with the next expected one is enough.
    if (unreadables_->strings[next_string_] != index) return false;
    ++next_string_;
    return true;
  }

  // The value of the number now read when it was beyond a double's range.
  std::optional<JsonValue> unreadable_number() {
    const std::size_t index = numbers_seen_++;
    if (!unreadables_ || next_number_ >= unreadables_->numbers.size()) return std::nullopt;
    const Unreadables::Number& n = unreadables_->numbers[next_number_];
    if (n.index != index) return std::nullopt;
    ++next_number_;
    const double value = n.negative ? -HUGE_VAL : HUGE_VAL;
    return n.integer ? JsonValue::big_integer(value, n.negative) : JsonValue::floating(value);
  }

  const Unreadables* unreadables_;
  std::size_t strings_seen_ = 0;
  std::size_t numbers_seen_ = 0;
  // next_string_ and next_number_ point at the first entry of the noted lists not yet restored,
  // while the two counters above run over the whole document.
  std::size_t next_string_ = 0;
  std::size_t next_number_ = 0;
  std::vector<JsonValue> stack_;
  // The key waiting for its value in each open container, level with stack_.
  std::vector<std::string> keys_;
  std::vector<bool> key_lone_surrogate_;
  std::optional<JsonValue> root_;
  std::string error_;
};

}  // namespace

std::expected<JsonValue, std::string> parse_json(std::string_view text, JsonUnreadable unreadable) {
  Unreadables found;
  if (unreadable == JsonUnreadable::keep) {
    found = find_unreadables(text);
    // From here the text points into `found`, which has to stay alive and unchanged until parsing
    // is done.
    if (found.any()) text = found.text;
  }
  TreeBuilder builder(found.any() ? &found : nullptr);
  const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                            /*strict=*/true, /*ignore_comments=*/false);
  if (!ok || !builder.root()) {
    // The fallback covers a failed parse that left no message.
    return std::unexpected(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return std::move(*builder.root());
}

// Loses detail: integers beyond 64 bits become doubles, lone surrogates become U+FFFD, and the
// order of object members gives way to nlohmann's sorted keys.
nlohmann::json to_nlohmann(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::Null:
      return nullptr;
    case JsonValue::Kind::Boolean:
      return *value.as_bool();
    case JsonValue::Kind::Integer:
      // Tried first so that non-negative integers become unsigned, as in nlohmann's own parser;
      // negative ones fall through to the signed form.
      if (auto u = value.as_uint64()) return *u;
      if (auto i = value.as_int64()) return *i;
      return value.as_integer()->approx;
    case JsonValue::Kind::Float:
      return *value.as_double();
    case JsonValue::Kind::String:
      return *value.as_string();
    case JsonValue::Kind::LoneSurrogate:
      return value.as_lone_surrogate()->lossy;
    case JsonValue::Kind::Array: {
      // Created explicitly, because a default json value is null and an empty array would
      // otherwise turn into that.
      nlohmann::json out = nlohmann::json::array();
      for (const JsonValue& e : *value.as_array()) out.push_back(to_nlohmann(e));
      return out;
    }
    case JsonValue::Kind::Object: {
      nlohmann::json out = nlohmann::json::object();
      // A later duplicate overwrites an earlier one, which agrees with find picking the last.
      for (const JsonMember& m : value.as_object()->members()) out[m.key] = to_nlohmann(m.value);
      return out;
    }
  }
  return nullptr;
}

JsonValue from_nlohmann(const nlohmann::json& value) {
  struct Convert {
    static JsonValue run(const nlohmann::json& v, std::size_t depth) {
      using json = nlohmann::json;
      // The root has depth 0. A value nested deeper than json_max_depth is replaced by null
      // without an error, which bounds the recursion.
      if (depth > json_max_depth) return JsonValue();
      switch (v.type()) {
        case json::value_t::boolean:
          return JsonValue::boolean(v.get<bool>());
        case json::value_t::number_integer:
          return JsonValue::integer(v.get<std::int64_t>());
        case json::value_t::number_unsigned:
          return JsonValue::integer(v.get<std::uint64_t>());
        case json::value_t::number_float:
          return JsonValue::floating(v.get<double>());
        case json::value_t::string:
          return JsonValue::string(v.get_ref<const std::string&>());
        case json::value_t::array: {
          JsonArray elements;
          elements.reserve(v.size());
          for (const json& e : v) elements.push_back(run(e, depth + 1));
          return JsonValue::array(std::move(elements));
        }
        case json::value_t::object: {
          std::vector<JsonMember> members;
          members.reserve(v.size());
          for (auto it = v.begin(); it != v.end(); ++it) members.push_back({it.key(), run(*it, depth + 1)});
          return JsonValue::object(JsonObject(std::move(members)));
        }
        default:
          // Null ends up here, and so do nlohmann's binary and discarded values, which have no
          // counterpart in the tree.
          return JsonValue();
      }
    }
  };
  return Convert::run(value, 0);
}

// ---- typed readers ----

namespace {

std::string invalid_type(const JsonValue& v, std::string_view expected) {
  return "invalid type: " + v.describe() + ", expected " + std::string(expected);
}

// For an integer of the right kind but outside the range, where invalid_type is for a wrong kind:
// 4294967296 read as u32 is an invalid value, a string an invalid type.
std::string invalid_value(const JsonValue& v, std::string_view expected) {
  return "invalid value: " + v.describe() + ", expected " + std::string(expected);
}

}  // namespace

std::expected<bool, std::string> read_bool(const JsonValue& v) {
  if (auto b = v.as_bool()) return *b;
  return std::unexpected(invalid_type(v, "a boolean"));
}

// Floating point is refused even when whole, so 3.0 is an invalid type here.
std::expected<std::int64_t, std::string> read_int64(const JsonValue& v) {
  if (auto i = v.as_int64()) return *i;
  if (v.is_integer()) return std::unexpected(invalid_value(v, "i64"));
  return std::unexpected(invalid_type(v, "i64"));
}

std::expected<std::uint64_t, std::string> read_uint64(const JsonValue& v) {
  if (auto u = v.as_uint64()) return *u;
  if (v.is_integer()) return std::unexpected(invalid_value(v, "u64"));
  return std::unexpected(invalid_type(v, "u64"));
}

std::expected<std::uint32_t, std::string> read_uint32(const JsonValue& v) {
  // A negative number has no unsigned form and skips this branch, then is reported as an invalid
  // value like one that is too large.
  if (auto u = v.as_uint64(); u && *u <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(*u);
  }
  if (v.is_integer()) return std::unexpected(invalid_value(v, "u32"));
  return std::unexpected(invalid_type(v, "u32"));
}

// A string with a lone surrogate fails here with a message naming it, since as_string does not
// return its altered text.
std::expected<std::string, std::string> read_string(const JsonValue& v) {
  if (const std::string* s = v.as_string()) return *s;
  return std::unexpected(invalid_type(v, "a string"));
}

std::expected<std::optional<std::string>, std::string> read_nullable_string(const JsonValue& v) {
  // JSON null is a success with an empty optional, not an error.
  if (v.is_null()) return std::optional<std::string>();
  if (const std::string* s = v.as_string()) return std::optional<std::string>(*s);
  return std::unexpected(invalid_type(v, "a string or null"));
}

// Accepts whatever is there and copies it, with the same signature as the other readers.
std::expected<JsonValue, std::string> read_any(const JsonValue& v) { return v; }

// ---- records ----

std::expected<JsonRecord, std::string> JsonRecord::open(const JsonValue& value, std::string_view name,
                                                        std::initializer_list<std::string_view> fields) {
  // A record may be an object, matched by field name, or an array, matched by position in
  // `fields`; the order of that list therefore matters.
  JsonRecord r;
  r.name_ = name;
  r.fields_.assign(fields.begin(), fields.end());
  r.values_.assign(fields.size(), nullptr);
  if (const JsonObject* o = value.as_object()) {
    for (const JsonMember& m : o->members()) {
      if (m.key_lone_surrogate) continue;
      for (std::size_t i = 0; i < r.fields_.size(); ++i) {
        if (r.fields_[i] != m.key) continue;
        // Stricter than JsonObject::find: a listed field may appear once. The pointer is set even
        // for a JSON null, so a repeat after null is caught too.
        if (r.values_[i]) return std::unexpected("duplicate field `" + m.key + "`");
        r.values_[i] = &m.value;
        break;
      }
    }
    return r;
  }
  if (const JsonArray* a = value.as_array()) {
    if (a->size() > r.fields_.size()) {
      return std::unexpected("invalid length " + std::to_string(a->size()) + ", expected " + std::string(name) +
                             " with " + std::to_string(r.fields_.size()) + " elements");
    }
    // A shorter array is accepted here; its trailing fields keep null pointers and count as
    // missing.
    for (std::size_t i = 0; i < a->size(); ++i) r.values_[i] = &(*a)[i];
    r.array_length_ = a->size();
    return r;
  }
  return std::unexpected("invalid type: " + value.describe() + ", expected " + std::string(name));
}

// A null pointer means the field is absent or not in the list given to open. A field present as
// JSON null gives a pointer to a null value instead.
const JsonValue* JsonRecord::get(std::string_view field) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (fields_[i] == field) return values_[i];
  }
  return nullptr;
}

std::string JsonRecord::missing_text(std::string_view field) const {
  // In an array a missing field can only mean that it was too short, so the length is reported:
  // two elements for three fields give "invalid length 2", with 3 elements expected.
  if (array_length_) {
    return "invalid length " + std::to_string(*array_length_) + ", expected " + std::string(name_) + " with " +
           std::to_string(fields_.size()) + " elements";
  }
  return "missing field `" + std::string(field) + "`";
}

}  // namespace qh
