// The tree of values read from a SavedVariables file. Kept free of <expected> so that
// the parser also builds with the fuzzing compiler.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qh {

class LuaValue;
struct LuaEntry;

namespace detail {

// One immutable text shared by every key and string value that holds it. A file repeats
// the same few keys millions of times; sharing them keeps an entry at 48 bytes instead of
// the 80 that two inline std::string would take.
struct LuaText {
  std::atomic<std::size_t> refs;
  std::string text;

  static LuaText* make(std::string text) { return new LuaText{{1}, std::move(text)}; }
  static void retain(LuaText* t) noexcept { t->refs.fetch_add(1, std::memory_order_relaxed); }
  static void release(LuaText* t) noexcept {
    if (t->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete t;
  }
};

[[noreturn]] void throw_bad_lua_access();

// The parser's way of filling a fresh (Nil) value in place.
struct LuaValueAccess;

}  // namespace detail

class LuaKey {
 public:
  LuaKey() noexcept : i_(0), is_name_(false) {}
  LuaKey(const LuaKey& other) noexcept : i_(other.i_), is_name_(other.is_name_) {
    if (is_name_) detail::LuaText::retain(s_);
  }
  LuaKey(LuaKey&& other) noexcept : i_(other.i_), is_name_(other.is_name_) {
    other.i_ = 0;
    other.is_name_ = false;
  }
  LuaKey& operator=(const LuaKey& other) noexcept {
    LuaKey copy(other);
    swap(copy);
    return *this;
  }
  LuaKey& operator=(LuaKey&& other) noexcept {
    LuaKey moved(std::move(other));
    swap(moved);
    return *this;
  }
  ~LuaKey() {
    if (is_name_) detail::LuaText::release(s_);
  }

  static LuaKey integer(std::int64_t i) noexcept {
    LuaKey k;
    k.i_ = i;
    return k;
  }
  static LuaKey name(std::string s) { return adopt(detail::LuaText::make(std::move(s))); }
  // Takes over one reference to `text`.
  static LuaKey adopt(detail::LuaText* text) noexcept {
    LuaKey k;
    k.s_ = text;
    k.is_name_ = true;
    return k;
  }

  bool is_int() const { return !is_name_; }
  bool is_name() const { return is_name_; }
  // Throw std::bad_variant_access when the key is of the other kind.
  std::int64_t as_int() const {
    if (is_name_) detail::throw_bad_lua_access();
    return i_;
  }
  const std::string& as_name() const {
    if (!is_name_) detail::throw_bad_lua_access();
    return s_->text;
  }
  bool operator==(const LuaKey& other) const {
    if (is_name_ != other.is_name_) return false;
    if (!is_name_) return i_ == other.i_;
    return s_ == other.s_ || s_->text == other.s_->text;
  }

 private:
  void swap(LuaKey& other) noexcept {
    std::swap(i_, other.i_);
    std::swap(is_name_, other.is_name_);
  }

  union {
    std::int64_t i_;
    detail::LuaText* s_;
  };
  bool is_name_;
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

  LuaValue() noexcept {}
  LuaValue(const LuaValue& other);
  LuaValue(LuaValue&& other) noexcept;
  LuaValue& operator=(const LuaValue& other);
  LuaValue& operator=(LuaValue&& other) noexcept;
  ~LuaValue();

  static LuaValue boolean(bool b);
  static LuaValue number(double d);
  static LuaValue string(std::string s);
  static LuaValue table(LuaTable t);
  // Takes over one reference to `text`.
  static LuaValue adopt_string(detail::LuaText* text) noexcept;

  Kind kind() const { return kind_; }
  bool is_nil() const { return kind_ == Kind::Nil; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_number() const { return kind_ == Kind::Number; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_table() const { return kind_ == Kind::Table; }

  // Throw std::bad_variant_access when the value is of another kind.
  bool as_bool() const { return check(Kind::Bool), b_; }
  double as_number() const { return check(Kind::Number), d_; }
  const std::string& as_string() const { return check(Kind::String), s_->text; }
  const LuaTable& as_table() const { return check(Kind::Table), t_; }
  LuaTable& as_table() { return check(Kind::Table), t_; }

  // Typed views: null when the value is of another kind.
  const bool* if_bool() const { return kind_ == Kind::Bool ? &b_ : nullptr; }
  const double* if_number() const { return kind_ == Kind::Number ? &d_ : nullptr; }
  const std::string* if_string() const { return kind_ == Kind::String ? &s_->text : nullptr; }
  const LuaTable* if_table() const { return kind_ == Kind::Table ? &t_ : nullptr; }

  // Structural equality; numbers compare bit for bit, so NaN equals NaN and -0 differs from 0.
  bool operator==(const LuaValue& other) const;

 private:
  friend struct detail::LuaValueAccess;

  void check(Kind k) const {
    if (kind_ != k) detail::throw_bad_lua_access();
  }
  void reset() noexcept;
  void move_from(LuaValue& other) noexcept;

  // A hand-made tagged union rather than std::variant: moves and destruction stay inline,
  // which matters when a file holds millions of values.
  union {
    bool b_;
    double d_;
    detail::LuaText* s_;
    LuaTable t_;
  };
  Kind kind_ = Kind::Nil;
};

struct LuaEntry {
  LuaKey key;
  LuaValue value;
  bool operator==(const LuaEntry&) const = default;
};

// Defined once LuaEntry is complete: LuaTable's destructor needs it.
inline void LuaValue::reset() noexcept {
  if (kind_ == Kind::String) {
    detail::LuaText::release(s_);
  } else if (kind_ == Kind::Table) {
    t_.~LuaTable();
  }
  kind_ = Kind::Nil;
}

// Leaves `other` Nil.
inline void LuaValue::move_from(LuaValue& other) noexcept {
  switch (other.kind_) {
    case Kind::Nil:
      break;
    case Kind::Bool:
      b_ = other.b_;
      break;
    case Kind::Number:
      d_ = other.d_;
      break;
    case Kind::String:
      s_ = other.s_;
      break;
    case Kind::Table:
      new (&t_) LuaTable(std::move(other.t_));
      other.t_.~LuaTable();
      break;
  }
  kind_ = other.kind_;
  other.kind_ = Kind::Nil;
}

inline LuaValue::LuaValue(LuaValue&& other) noexcept { move_from(other); }
inline LuaValue& LuaValue::operator=(LuaValue&& other) noexcept {
  // Through a temporary: `other` may live inside this value's own table.
  LuaValue moved(std::move(other));
  reset();
  move_from(moved);
  return *this;
}
inline LuaValue::~LuaValue() { reset(); }

inline LuaValue LuaValue::boolean(bool b) {
  LuaValue v;
  v.b_ = b;
  v.kind_ = Kind::Bool;
  return v;
}
inline LuaValue LuaValue::number(double d) {
  LuaValue v;
  v.d_ = d;
  v.kind_ = Kind::Number;
  return v;
}
inline LuaValue LuaValue::adopt_string(detail::LuaText* text) noexcept {
  LuaValue v;
  v.s_ = text;
  v.kind_ = Kind::String;
  return v;
}
inline LuaValue LuaValue::string(std::string s) { return adopt_string(detail::LuaText::make(std::move(s))); }
inline LuaValue LuaValue::table(LuaTable t) {
  LuaValue v;
  new (&v.t_) LuaTable(std::move(t));
  v.kind_ = Kind::Table;
  return v;
}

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
