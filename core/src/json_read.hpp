// Strict JSON reading for the program's own files and the web service's answers.
//
// parse_json turns text into a JsonValue tree that keeps what nlohmann's own tree loses:
//   - every member of an object in document order, duplicates included, so a reader can
//     tell "given twice" (an error in a record) from "later wins" (the rule inside maps);
//   - whether a number was written as an integer literal (no fraction, no exponent) and
//     its exact 64-bit value, apart from numbers written with a fraction or exponent.
//
// Records are read through JsonRecord: lenient about member order, unknown members and
// missing members, strict about types. A record may also arrive as a JSON array of its
// fields in declaration order (the web service's answer records). Typed readers
// (read_bool, read_int64, ...) return std::expected with an error text; they combine with
// list_of / map_of for nested lists and maps. Nothing here throws on bad input.
//
//   auto v = parse_json(body);                       // expected<JsonValue, std::string>
//   auto r = JsonRecord::open(*v, "struct LinkStart", {"code", "pollToken", "expiresIn", "linkUrl"});
//   if (!r) return error(r.error());
//   auto code = r->required("code", read_string);    // expected<std::string, std::string>
//   auto when = r->required("expiresIn", read_int64);
//   auto ids = r->optional("accepted", list_of(read_string));   // missing -> empty list
//   auto on = r->optional("autostart", read_bool, true);        // missing -> true
//
// The program's own files are parsed with JsonUnreadable::keep, so that a member this version
// does not know is skipped whatever it holds (see parse_json).
//
// Lenient reading (the prices answer, community data) uses JsonValue directly:
// v.find("ah") gives the member's last occurrence or nullptr, v.as_int64() an integer
// literal in range or nothing, and so on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qh {

class JsonValue;
struct JsonMember;

using JsonArray = std::vector<JsonValue>;

// An object's members in document order; a key may occur more than once.
class JsonObject {
 public:
  JsonObject() = default;
  explicit JsonObject(std::vector<JsonMember> members);

  const std::vector<JsonMember>& members() const { return members_; }
  std::vector<JsonMember>& members() { return members_; }
  std::size_t size() const;
  bool empty() const;

  // The value of the last member named `key` (the later one wins), or nullptr.
  const JsonValue* find(std::string_view key) const;
  // How many members are named `key`.
  std::size_t count(std::string_view key) const;

 private:
  std::vector<JsonMember> members_;
};

// A JSON number written without fraction or exponent. `fits` is false when the literal is
// outside both the int64 and the uint64 range; such a literal keeps only its double value.
struct JsonInteger {
  bool negative = false;        // the literal had a minus sign and a non-zero value
  std::uint64_t magnitude = 0;  // absolute value when `fits`
  bool fits = true;
  double approx = 0;  // the value as a double (always set)
};

// A string holding a surrogate escape without its pair ("\ud800"): valid JSON, but not
// Unicode text, so no reader takes it. `lossy` has U+FFFD in the surrogate's place.
struct JsonLoneSurrogate {
  std::string lossy;
};

class JsonValue {
 public:
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Float, String, Array, Object, LoneSurrogate };

  JsonValue() = default;  // null
  static JsonValue boolean(bool b);
  static JsonValue integer(std::int64_t v);
  static JsonValue integer(std::uint64_t v);
  static JsonValue big_integer(double approx, bool negative);  // integer literal beyond 64 bits
  static JsonValue floating(double v);
  static JsonValue string(std::string s);
  static JsonValue array(JsonArray a);
  static JsonValue object(JsonObject o);
  static JsonValue lone_surrogate(std::string lossy);

  Kind kind() const { return static_cast<Kind>(data_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Boolean; }
  bool is_integer() const { return kind() == Kind::Integer; }  // integer literal, any size
  bool is_number() const { return kind() == Kind::Integer || kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  std::optional<bool> as_bool() const;
  // An integer literal whose value lies in the type's range; nothing for floats (1.0
  // included), other kinds and literals out of range.
  std::optional<std::int64_t> as_int64() const;
  std::optional<std::uint64_t> as_uint64() const;
  // Any number as a double (integer literals converted).
  std::optional<double> as_double() const;
  const JsonInteger* as_integer() const;
  const std::string* as_string() const;
  const JsonArray* as_array() const;
  const JsonObject* as_object() const;
  const JsonLoneSurrogate* as_lone_surrogate() const;
  JsonArray* as_array();
  JsonObject* as_object();

  // Object member lookup (last occurrence); nullptr when not an object or absent.
  const JsonValue* find(std::string_view key) const;

  // A short description for error texts: "null", "boolean `true`", "integer `5`",
  // "floating point `1.5`", "string \"x\"", "sequence", "map".
  std::string describe() const;

 private:
  std::variant<std::monostate, bool, JsonInteger, double, std::string, JsonArray, JsonObject, JsonLoneSurrogate> data_;
};

struct JsonMember {
  std::string key;
  JsonValue value;
  // The key held a surrogate escape without its pair: `key` has U+FFFD in its place, no
  // lookup finds the member, and a map refuses it.
  bool key_lone_surrogate = false;
};

// What parse_json does with JSON that is valid but that no reader could take in: a number
// beyond the range of a double (1e400, a 400-digit integer) and a string or key holding a
// surrogate escape without its pair ("\ud800").
//   refuse: the text is an error (answers of the web service, arguments from the page);
//   keep:   the value stays in the tree, so that a record skips it as an unknown member and
//           fails on it as a known one: an out-of-range number keeps its kind (Integer
//           that does not fit, or Float) with an infinite value; a string becomes a
//           LoneSurrogate; a key is marked on its member.
enum class JsonUnreadable { refuse, keep };

// Parses one JSON text; anything but white space after the value is an error, and so is
// invalid UTF-8 inside a string. Nesting deeper than json_max_depth is refused so that
// hostile input cannot exhaust the stack. The error text is the reader's description.
inline constexpr std::size_t json_max_depth = 128;
std::expected<JsonValue, std::string> parse_json(std::string_view text,
                                                 JsonUnreadable unreadable = JsonUnreadable::refuse);

// Converts to nlohmann's tree: objects with byte-ordered keys where a later duplicate
// wins; integer literals beyond 64 bits become floats.
nlohmann::json to_nlohmann(const JsonValue& value);
// The other way; levels nested deeper than json_max_depth become null.
JsonValue from_nlohmann(const nlohmann::json& value);

// ---- typed readers: (const JsonValue&) -> std::expected<T, std::string> ----

std::expected<bool, std::string> read_bool(const JsonValue& v);
std::expected<std::int64_t, std::string> read_int64(const JsonValue& v);
std::expected<std::uint64_t, std::string> read_uint64(const JsonValue& v);
std::expected<std::uint32_t, std::string> read_uint32(const JsonValue& v);
std::expected<std::string, std::string> read_string(const JsonValue& v);
// A string, or null for none.
std::expected<std::optional<std::string>, std::string> read_nullable_string(const JsonValue& v);
// Any value at all, copied.
std::expected<JsonValue, std::string> read_any(const JsonValue& v);

template <class Read>
using json_read_result_t = typename std::invoke_result_t<Read, const JsonValue&>::value_type;

// A reader of a JSON array whose every element `read` accepts.
template <class Read>
auto list_of(Read read) {
  return [read](const JsonValue& v) -> std::expected<std::vector<json_read_result_t<Read>>, std::string> {
    const JsonArray* a = v.as_array();
    if (!a) return std::unexpected("invalid type: " + v.describe() + ", expected a sequence");
    std::vector<json_read_result_t<Read>> out;
    out.reserve(a->size());
    for (const JsonValue& e : *a) {
      auto r = read(e);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  };
}

// A reader of a JSON object used as a map from text to values `read` accepts; a key given
// twice takes its later value (the earlier one must still be of the right type).
template <class Read>
auto map_of(Read read) {
  return [read](const JsonValue& v)
             -> std::expected<std::map<std::string, json_read_result_t<Read>, std::less<>>, std::string> {
    const JsonObject* o = v.as_object();
    if (!o) return std::unexpected("invalid type: " + v.describe() + ", expected a map");
    std::map<std::string, json_read_result_t<Read>, std::less<>> out;
    for (const JsonMember& m : o->members()) {
      if (m.key_lone_surrogate) return std::unexpected(std::string("invalid key: lone surrogate escape"));
      auto r = read(m.value);
      if (!r) return std::unexpected(std::move(r.error()));
      out.insert_or_assign(m.key, std::move(*r));
    }
    return out;
  };
}

// ---- records ----

// One record being read: an object whose members are matched to the declared fields by
// exact key, or an array whose elements are the fields in declaration order.
// - a declared field given twice in an object fails `open` ("duplicate field `x`");
// - members of other names are skipped unchecked (a key with a lone surrogate included);
// - an array longer than the field list fails `open`;
// - a missing member (or a missing trailing array element) is the field's default in
//   `optional` and a failure in `required`.
// The record points into `value`, which must outlive it; so must the field names passed
// to `open` (string literals do).
class JsonRecord {
 public:
  // `name` names the record in error texts, such as "struct LinkStart".
  static std::expected<JsonRecord, std::string> open(const JsonValue& value, std::string_view name,
                                                     std::initializer_list<std::string_view> fields);

  // The field's value (null included) or nullptr when missing. `field` must be declared.
  const JsonValue* get(std::string_view field) const;
  bool from_array() const { return array_length_.has_value(); }

  // The field read by `read`; a missing field is a failure.
  template <class Read>
  auto required(std::string_view field, Read read) const -> std::expected<json_read_result_t<Read>, std::string> {
    const JsonValue* v = get(field);
    if (!v) return std::unexpected(missing_text(field));
    return read(*v);
  }

  // The field read by `read`; a missing field gives `fallback`.
  template <class Read, class T = json_read_result_t<Read>>
  auto optional(std::string_view field, Read read, T fallback = T{}) const
      -> std::expected<json_read_result_t<Read>, std::string> {
    const JsonValue* v = get(field);
    if (!v) return json_read_result_t<Read>(std::move(fallback));
    return read(*v);
  }

 private:
  std::string missing_text(std::string_view field) const;

  std::string_view name_;
  std::vector<std::string_view> fields_;
  std::vector<const JsonValue*> values_;
  std::optional<std::size_t> array_length_;
};

}  // namespace qh
