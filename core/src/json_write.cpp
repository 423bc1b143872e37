#include "json_write.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace qh {

namespace {

void append_escaped_valid(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.substr(run));
}

bool needs_no_escape(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Digits straight into the text, without a buffer to copy them from.
template <typename Int>
void append_integer(std::string& out, Int v) {
  const std::size_t at = out.size();
  out.resize_and_overwrite(at + 20,
                           [at, v](char* p, std::size_t n) { return std::to_chars(p + at, p + n, v).ptr - p; });
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Keys, ids and dates are mostly plain ASCII and go in as they are.
  std::size_t plain = 0;
  while (plain < text.size() && needs_no_escape(static_cast<unsigned char>(text[plain]))) ++plain;
  if (plain == text.size()) {
    out.append(text);
  } else if (is_valid_utf8(text.substr(plain))) {
    out.append(text.substr(0, plain));
    append_escaped_valid(out, text.substr(plain));
  } else {
    append_escaped_valid(out, decode_utf8_lossy(text));
  }
  out += '"';
}

void append_json_double(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits and exponent, then laid out like the usual shortest-float
  // printers: positional while the point sits within 16 digits, scientific beyond.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string digits;
  std::size_t pos = 0;
  if (sci[pos] == '-') {
    out += '-';
    ++pos;
  }
  const std::size_t e = sci.find('e');
  for (std::size_t i = pos; i < e; ++i) {
    if (sci[i] != '.') digits += sci[i];
  }
  const int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
  const int len = static_cast<int>(digits.size());
  const int point = exp10 + 1;  // digits before the decimal point
  if (digits == "0") {
    out += "0.0";
  } else if (point >= len && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - len), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits[0];
    if (len > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(point - 1);
  }
}

JsonWriter::JsonWriter(Style style) : style_(style) {}

void JsonWriter::newline_indent() {
  out_ += '\n';
  out_.append(counts_.size() * 2, ' ');
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) out_ += ',';
  if (style_ == Style::pretty) newline_indent();
}

JsonWriter& JsonWriter::key(std::string_view name) {
  if (counts_.back()++ > 0) out_ += ',';
  if (style_ == Style::pretty) newline_indent();
  append_json_string(out_, name);
  out_ += style_ == Style::pretty ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  counts_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  const bool any = counts_.back() > 0;
  counts_.pop_back();
  if (any && style_ == Style::pretty) newline_indent();
  out_ += '}';
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  counts_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  const bool any = counts_.back() > 0;
  counts_.pop_back();
  if (any && style_ == Style::pretty) newline_indent();
  out_ += ']';
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::int64(std::int64_t v) {
  before_value();
  append_integer(out_, v);
  return *this;
}

JsonWriter& JsonWriter::uint64(std::uint64_t v) {
  before_value();
  append_integer(out_, v);
  return *this;
}

JsonWriter& JsonWriter::number(double v) {
  before_value();
  append_json_double(out_, v);
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  before_value();
  append_json_string(out_, s);
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json_text) {
  before_value();
  out_ += json_text;
  return *this;
}

JsonWriter& JsonWriter::json(const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::object:
      begin_object();
      for (const auto& [k, v] : value.items()) {
        key(k);
        json(v);
      }
      return end_object();
    case T::array:
      begin_array();
      for (const auto& v : value) json(v);
      return end_array();
    case T::string:
      return string(value.get_ref<const std::string&>());
    case T::boolean:
      return boolean(value.get<bool>());
    case T::number_integer:
      return int64(value.get<std::int64_t>());
    case T::number_unsigned:
      return uint64(value.get<std::uint64_t>());
    case T::number_float:
      return number(value.get<double>());
    case T::null:
    case T::binary:
    case T::discarded:
      return null();
  }
  return null();
}

std::string dump_json(const nlohmann::json& value, JsonWriter::Style style) {
  JsonWriter w(style);
  w.json(value);
  return std::move(w).take();
}

}  // namespace qh
