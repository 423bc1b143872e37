/*
 * Builds JSON text in one growing string, compact or indented by two spaces per level. used_ marks
 * where the text ends inside out_; the bytes past it are scratch space until used_ moves over
 * them. counts_ holds a running count for each open object or array, and after_key_ says a key was
 * just written; together they decide where commas go. Integers, and plain strings in compact
 * style, are written in place, while doubles and escaped strings are appended to the string
 * as_string() has trimmed, after which used_ is set again.
 */
#include "json_write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "text.hpp"

namespace qh {

namespace {

// Expects valid UTF-8 and adds no quotes. Unescaped bytes are copied as whole runs: for a,
// newline, b the loop appends "a", then the two characters \n, and the last append after the loop
// brings "b". Bytes from 0x80 up pass through unchanged.
void append_escaped_valid(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::size_t run = 0;  // start of the pending run of bytes that need no escape
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(text.substr(run));
}

bool needs_no_escape(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Gives 1 for zero. Four digits are settled per division: 12345 becomes 1 with n = 5, so the
// result is 5.
std::size_t digit_count(std::uint64_t v) {
  std::size_t n = 1;
  for (;;) {
    if (v < 10) return n;
    if (v < 100) return n + 1;
    if (v < 1000) return n + 2;
    if (v < 10000) return n + 3;
    v /= 10000;
    n += 4;
  }
}

// The decimal digits of v, written backwards so that they end just before `end`. Two
// digits per division: bodies hold millions of numbers.
void write_digits(char* end, std::uint64_t v) {
  // For 12345 this writes 45, then 23, and leaves 1 for the single-digit case below. The caller
  // must have digit_count(v) bytes free before `end`.
  while (v >= 100) {
    const std::uint64_t pair = v % 100;
    v /= 100;
    end -= 2;
    std::memcpy(end, digit_pairs + 2 * pair, 2);
  }
  if (v >= 10) {
    std::memcpy(end - 2, digit_pairs + 2 * v, 2);
  } else {
    end[-1] = static_cast<char>('0' + v);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  // Keys, ids and dates are mostly plain ASCII and go in as they are.
  std::size_t plain = 0;
  while (plain < text.size() && needs_no_escape(static_cast<unsigned char>(text[plain]))) ++plain;
  // The prefix is plain ASCII, so checking the rest for UTF-8 settles the whole text, and the cut
  // cannot fall inside a multi-byte character.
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
  // JSON has no spelling for infinity or NaN.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits and exponent, then laid out like the usual shortest-float
  // printers: positional while the point sits within 16 digits, scientific beyond.
  const DecimalDigits d = shortest_digits(value);
  const std::string_view digits = d.text();
  const int len = static_cast<int>(digits.size());
  // The sign is kept apart from the digits. For 1.5 the digits are "15" and point is 1; for 100
  // they are "1" and point is 3; for 0.00012 they are "12" and point is -3.
  const int point = d.exponent + 1;  // digits before the decimal point
  char buf[64];
  char* p = buf;
  const auto put = [&p](std::string_view text) {
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  };
  const auto zeros = [&p](int n) {
    std::memset(p, '0', static_cast<std::size_t>(n));
    p += n;
  };
  if (d.negative) *p++ = '-';
  if (digits == "0") {
    put("0.0");
  } else if (point >= len && point <= 16) {
    put(digits);
    zeros(point - len);
    put(".0");
  } else if (point > 0 && point <= 16) {
    put(digits.substr(0, static_cast<std::size_t>(point)));
    *p++ = '.';
    put(digits.substr(static_cast<std::size_t>(point)));
  } else if (point > -5 && point <= 0) {
    put("0.");
    zeros(-point);
    put(digits);
  } else {
    *p++ = digits[0];
    if (len > 1) {
      *p++ = '.';
      put(digits.substr(1));
    }
    *p++ = 'e';
    p = std::to_chars(p, buf + sizeof buf, point - 1).ptr;
  }
  out.append(buf, static_cast<std::size_t>(p - buf));
}

JsonWriter::JsonWriter(Style style) : style_(style) {}

// Makes out_ long enough for n bytes after used_. Doubling keeps the cost of many small writes
// low: with 250 bytes used, 256 held and 10 wanted, the size becomes 512. It may move the buffer,
// so pointers into out_ taken earlier are no longer valid.
void JsonWriter::grow(std::size_t n) {
  // Room already held (as_string() shrinks the size, not the capacity) is used before any more is asked for.
  const std::size_t held = out_.capacity();
  const std::size_t want = used_ + n <= held ? held : std::max({used_ + n, 2 * held, std::size_t{256}});
  // The bytes past used_ are written before they are ever read.
  out_.resize_and_overwrite(want, [](char*, std::size_t size) { return size; });
}

void JsonWriter::reserve(std::size_t bytes) {
  // `bytes` is a total, not an addition. used_ never exceeds out_.size(), so the subtraction
  // cannot wrap.
  if (bytes > out_.size()) grow(bytes - used_);
}

void JsonWriter::put(char c) {
  *room(1) = c;
  ++used_;
}

void JsonWriter::put(std::string_view text) {
  std::memcpy(room(text.size()), text.data(), text.size());
  used_ += text.size();
}

// Cuts the scratch bytes off so that the string holds exactly the text. Whoever appends to the
// result must then set used_ to out_.size(), or the next write lands on top of the addition.
std::string& JsonWriter::as_string() const {
  out_.resize(used_);
  return out_;
}

// The reference is to the live buffer: use it before the next write, which may lengthen the string
// again with scratch bytes.
const std::string& JsonWriter::text() const& { return as_string(); }

std::string JsonWriter::take() && {
  as_string();
  used_ = 0;
  return std::move(out_);
}

void JsonWriter::newline_indent() {
  const std::size_t n = counts_.size() * 2;
  char* p = room(n + 1);
  *p = '\n';
  std::memset(p + 1, ' ', n);
  used_ += n + 1;
}

// Counts the coming value and tells whether a comma goes before it, leaving the writing to the
// caller. It changes state, so call it once per value. After a key it answers no, because key()
// has already counted the member.
bool JsonWriter::separator_due() {
  if (after_key_) {
    after_key_ = false;
    return false;
  }
  return !counts_.empty() && counts_.back()++ > 0;
}

// The writing counterpart of separator_due(), which also starts the new line in pretty style.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (counts_.empty()) return;
  if (counts_.back()++ > 0) put(',');
  if (style_ == Style::pretty) newline_indent();
}

// Copies `text` to `to` between quotes when it needs no escaping; returns the end of the copy,
// or null, with nothing of it counted yet, when the general writer must take it. One pass
// over the bytes: keys and values are mostly a few plain letters.
char* quoted_plain(char* to, std::string_view text) {
  *to++ = '"';
  bool plain = true;
  for (char c : text) {
    // Copying goes on after a character that needs escaping; the null result makes the caller drop
    // these bytes by not moving used_. `to` needs room for the text and two quotes.
    plain = plain && needs_no_escape(static_cast<unsigned char>(c));
    *to++ = c;
  }
  *to++ = '"';
  return plain ? to : nullptr;
}

// Needs an open object, since counts_.back() is read unchecked. The member is counted here once,
// for both the fast and the general path.
JsonWriter& JsonWriter::key(std::string_view name) {
  const bool comma = counts_.back()++ > 0;
  after_key_ = true;
  if (style_ == Style::compact) {
    // The separator, the quoted name and the colon in one go.
    char* const start = room(name.size() + 4);
    *start = ',';
    // Without a comma due, the opening quote overwrites the one just stored. A second key "b"
    // takes five bytes, comma and colon included.
    if (char* end = quoted_plain(start + (comma ? 1 : 0), name)) {
      *end++ = ':';
      used_ += static_cast<std::size_t>(end - start);
      return *this;
    }
  }
  if (comma) put(',');
  if (style_ == Style::pretty) newline_indent();
  append_json_string(as_string(), name);
  used_ = out_.size();
  put(style_ == Style::pretty ? ": " : ":");
  return *this;
}

JsonWriter& JsonWriter::begin_object() {
  before_value();
  put('{');
  counts_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::end_object() {
  const bool any = counts_.back() > 0;
  // Popped before the indent so that the closing bracket lines up with the parent level. An empty
  // container stays on one line as {} or [].
  counts_.pop_back();
  if (any && style_ == Style::pretty) newline_indent();
  put('}');
  return *this;
}

JsonWriter& JsonWriter::begin_array() {
  before_value();
  put('[');
  counts_.push_back(0);
  return *this;
}

JsonWriter& JsonWriter::end_array() {
  const bool any = counts_.back() > 0;
  counts_.pop_back();
  if (any && style_ == Style::pretty) newline_indent();
  put(']');
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  put("null");
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  before_value();
  put(b ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::int64(std::int64_t v) {
  // Two's-complement negation in unsigned arithmetic also covers INT64_MIN.
  return integer(v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v), v < 0);
}

JsonWriter& JsonWriter::uint64(std::uint64_t v) { return integer(v, false); }

JsonWriter& JsonWriter::integer(std::uint64_t magnitude, bool negative) {
  // Compact style holds the comma back to store it together with the digits; in pretty style
  // before_value() has already written it.
  const bool comma = style_ == Style::compact ? separator_due() : (before_value(), false);
  const std::size_t digits = digit_count(magnitude);
  char* const start = room(digits + 2);
  // Comma and minus are stored regardless, and p steps over them only if wanted; otherwise the
  // next byte replaces them. A second element -42 gives ",-42", four bytes.
  char* p = start;
  *p = ',';
  p += comma ? 1 : 0;
  *p = '-';
  p += negative ? 1 : 0;
  write_digits(p + digits, magnitude);
  used_ += static_cast<std::size_t>(p + digits - start);
  return *this;
}

// Needs an open array. An empty span writes and counts nothing, so the following value gets the
// right comma.
JsonWriter& JsonWriter::integers(std::span<const std::int64_t> values) {
  if (values.empty()) return *this;
  if (style_ == Style::pretty) {
    for (std::int64_t v : values) int64(v);
    return *this;
  }
  // A comma, a sign and up to 19 digits each.
  char* const start = room(21 * values.size());
  char* p = start;
  *p = ',';
  p += separator_due() ? 1 : 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) *p++ = ',';
    const std::int64_t v = values[i];
    const std::uint64_t magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    *p = '-';
    p += v < 0 ? 1 : 0;
    // Moves to the end of the number first, because write_digits works backwards from there.
    p += digit_count(magnitude);
    write_digits(p, magnitude);
  }
  // separator_due() counted the first value; the rest are added here.
  counts_.back() += values.size() - 1;
  used_ += static_cast<std::size_t>(p - start);
  return *this;
}

JsonWriter& JsonWriter::number(double v) {
  before_value();
  append_json_double(as_string(), v);
  used_ = out_.size();
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view s) {
  if (style_ == Style::compact) {
    char* const start = room(s.size() + 3);
    *start = ',';
    // Saved because separator_due() clears the flag.
    const bool after_key = after_key_;
    const bool comma = separator_due();
    if (char* end = quoted_plain(start + (comma ? 1 : 0), s)) {
      used_ += static_cast<std::size_t>(end - start);
      return *this;
    }
    // Undone: the general writer below counts the value again.
    after_key_ = after_key;
    // Takes back exactly what separator_due() added, which is nothing after a key or at the top
    // level.
    if (!after_key && !counts_.empty()) --counts_.back();
  }
  before_value();
  append_json_string(as_string(), s);
  used_ = out_.size();
  return *this;
}

// The text goes in unchecked and is counted as one value, so it must be one complete JSON value.
JsonWriter& JsonWriter::raw(std::string_view json_text) {
  before_value();
  put(json_text);
  return *this;
}

// Recurses once per nesting level.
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
    // Kept apart from the signed case because values above INT64_MAX would not fit there.
    case T::number_unsigned:
      return uint64(value.get<std::uint64_t>());
    case T::number_float:
      return number(value.get<double>());
    case T::null:
    // Binary and discarded values have no JSON form and are written as null.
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
