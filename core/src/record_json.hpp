// Writing records by hand as compact JSON objects: one member at a time, in field order,
// optional values as null. Shared by the sync report and the status record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json_write.hpp"

namespace qh::record_json {

inline void append_value(std::string& out, bool v) { out += v ? "true" : "false"; }
inline void append_value(std::string& out, std::int64_t v) { out += std::to_string(v); }
inline void append_value(std::string& out, std::uint64_t v) { out += std::to_string(v); }
inline void append_value(std::string& out, const std::string& v) { append_json_string(out, v); }
template <class T>
  requires requires(const T& t, std::string& s) { t.append_json(s); }
void append_value(std::string& out, const T& v) {
  v.append_json(out);
}
template <class T>
void append_value(std::string& out, const std::optional<T>& v) {
  if (v) {
    append_value(out, *v);
  } else {
    out += "null";
  }
}
template <class T>
void append_value(std::string& out, const std::vector<T>& list) {
  out += '[';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ',';
    append_value(out, list[i]);
  }
  out += ']';
}

// Opens the object on construction and closes it on destruction.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) { out_ += '{'; }
  ~ObjectWriter() { out_ += '}'; }
  ObjectWriter(const ObjectWriter&) = delete;
  ObjectWriter& operator=(const ObjectWriter&) = delete;

  template <class T>
  ObjectWriter& member(std::string_view key, const T& value) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_string(out_, key);
    out_ += ':';
    append_value(out_, value);
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace qh::record_json
