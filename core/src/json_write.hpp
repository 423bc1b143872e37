// JSON writing shared by every component that builds JSON text.
//
// Records are written by hand, member by member in field order, through JsonWriter; maps
// go through nlohmann::json objects (whose keys iterate in byte order) and JsonWriter::json.
// Two layouts: compact (bodies sent to the web service, the page and events) and pretty
// (settings.json, state.json): each member or element on its own line, two spaces of
// indentation per level, "key": value, empty containers as {} and [], no final line feed.
//
//   JsonWriter w(JsonWriter::Style::pretty);
//   w.begin_object();
//   w.key("wowRoot").null();
//   w.key("autostart").boolean(true);
//   w.end_object();
//   std::string text = std::move(w).take();
//
// Strings holding invalid UTF-8 are written with each bad sequence replaced by U+FFFD, so
// the output is always valid JSON.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qh {

// Appends `text` as a JSON string literal: quotes, \" \\ \b \f \n \r \t, other control
// characters as \u00xx, everything else (non-ASCII included) unchanged.
void append_json_string(std::string& out, std::string_view text);

// A finite double as JSON: shortest digits that read back, positional for moderate
// magnitudes ("0.1", "100.0", "1e16" style for large or tiny ones); NaN and infinities as null.
void append_json_double(std::string& out, double value);

class JsonWriter {
 public:
  enum class Style { compact, pretty };

  explicit JsonWriter(Style style = Style::compact);

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The key of the next member; the member's value follows with one of the calls below.
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& boolean(bool b);
  JsonWriter& int64(std::int64_t v);
  JsonWriter& uint64(std::uint64_t v);
  JsonWriter& number(double v);
  // Each value as the next element of the open array, as int64() would write them.
  JsonWriter& integers(std::span<const std::int64_t> values);
  JsonWriter& string(std::string_view s);
  // A text that already is one JSON value (written unchanged, whatever the style).
  JsonWriter& raw(std::string_view json_text);
  // A whole nlohmann value, laid out in this writer's style; object keys in byte order.
  JsonWriter& json(const nlohmann::json& value);

  // Room for a text of about this many bytes.
  void reserve(std::size_t bytes);
  const std::string& text() const&;
  std::string take() &&;

 private:
  void before_value();
  // Whether a comma goes before the next value; counts the value.
  bool separator_due();
  JsonWriter& integer(std::uint64_t magnitude, bool negative);
  void newline_indent();
  // Space for `n` more bytes after the text, which is out_[0, used_).
  char* room(std::size_t n) {
    if (out_.size() - used_ < n) grow(n);
    return out_.data() + used_;
  }
  void grow(std::size_t n);
  void put(char c);
  void put(std::string_view text);
  // The text as a string of its own length, for the helpers that append to one; `used_`
  // must be set from it afterwards.
  std::string& as_string() const;

  Style style_;
  // Written bytes and, past used_, room that holds nothing yet: a value then costs a
  // comparison and a copy, not a call that checks and terminates the string each time.
  mutable std::string out_;
  std::size_t used_ = 0;
  std::vector<std::size_t> counts_;  // members or elements written per open container
  bool after_key_ = false;
};

// One nlohmann value as text: compact, or pretty in the layout above.
std::string dump_json(const nlohmann::json& value, JsonWriter::Style style = JsonWriter::Style::compact);

}  // namespace qh
