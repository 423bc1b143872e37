// The tree of values read from a SavedVariables file. Kept free of <expected> so that
// the parser also builds with the fuzzing compiler.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace qh {

class LuaValue;
struct LuaEntry;

struct LuaKey {
  std::variant<std::int64_t, std::string> v;

  static LuaKey integer(std::int64_t i) { return LuaKey{i}; }
  static LuaKey name(std::string s) { return LuaKey{std::move(s)}; }
  bool is_int() const { return v.index() == 0; }
  bool is_name() const { return v.index() == 1; }
  std::int64_t as_int() const { return std::get<0>(v); }
  const std::string& as_name() const { return std::get<1>(v); }
  bool operator==(const LuaKey&) const = default;
};

// The entries of one table constructor in file order; nothing is merged.
struct LuaTable {
  std::vector<LuaEntry> entries;

  // Value of the last entry whose key is the Name `key`, or null.
  const LuaValue* get(std::string_view key) const;
  // Value of the last entry whose key is Int `key`, or null.
  const LuaValue* get_int(std::int64_t key) const;

  bool operator==(const LuaTable&) const;
};

class LuaValue {
 public:
  enum class Kind { Nil, Bool, Number, String, Table };

  LuaValue() = default;
  static LuaValue boolean(bool b);
  static LuaValue number(double d);
  static LuaValue string(std::string s);
  static LuaValue table(LuaTable t);

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_nil() const { return v_.index() == 0; }
  bool is_bool() const { return v_.index() == 1; }
  bool is_number() const { return v_.index() == 2; }
  bool is_string() const { return v_.index() == 3; }
  bool is_table() const { return v_.index() == 4; }

  bool as_bool() const { return std::get<1>(v_); }
  double as_number() const { return std::get<2>(v_); }
  const std::string& as_string() const { return std::get<3>(v_); }
  const LuaTable& as_table() const { return std::get<4>(v_); }
  LuaTable& as_table() { return std::get<4>(v_); }

  // Typed views: null when the value is of another kind.
  const bool* if_bool() const { return std::get_if<1>(&v_); }
  const double* if_number() const { return std::get_if<2>(&v_); }
  const std::string* if_string() const { return std::get_if<3>(&v_); }
  const LuaTable* if_table() const { return std::get_if<4>(&v_); }

  // Structural equality; numbers compare bit for bit, so NaN equals NaN and -0 differs from 0.
  bool operator==(const LuaValue& other) const;

 private:
  using Storage = std::variant<std::monostate, bool, double, std::string, LuaTable>;
  explicit LuaValue(Storage v);
  Storage v_;
};

struct LuaEntry {
  LuaKey key;
  LuaValue value;
  bool operator==(const LuaEntry&) const = default;
};

// Defined once LuaEntry is complete: building the variant needs LuaTable's destructor.
inline LuaValue::LuaValue(Storage v) : v_(std::move(v)) {}
inline LuaValue LuaValue::boolean(bool b) { return LuaValue(Storage{std::in_place_index<1>, b}); }
inline LuaValue LuaValue::number(double d) { return LuaValue(Storage{std::in_place_index<2>, d}); }
inline LuaValue LuaValue::string(std::string s) { return LuaValue(Storage{std::in_place_index<3>, std::move(s)}); }
inline LuaValue LuaValue::table(LuaTable t) { return LuaValue(Storage{std::in_place_index<4>, std::move(t)}); }

using LuaAssignment = std::pair<std::string, LuaValue>;
using LuaAssignments = std::vector<LuaAssignment>;

// Values of the integer keys 1, 2, 3 ... up to the first missing key or nil value;
// for each index the last entry with that key counts.
std::vector<const LuaValue*> lua_list(const LuaTable& table);

// Value of a global: its last assignment in the file, or null.
const LuaValue* lua_global(const LuaAssignments& assignments, std::string_view name);

struct LuaParseError {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const LuaParseError&) const = default;
};

inline constexpr int lua_max_depth = 200;

}  // namespace qh
