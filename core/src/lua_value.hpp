// The tree of values read from a SavedVariables file. Kept free of <expected> so that
// the parser also builds with the fuzzing compiler.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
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
// the same few keys millions of times; sharing them lets a key or a string value take one
// word.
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
[[noreturn]] void throw_too_many_entries();

// The parser's way of filling a fresh (Nil) value in place.
struct LuaValueAccess;

}  // namespace detail

// An integer or a Name in one word: a Name is its shared text's address (aligned, so its low
// bits are clear), an integer of 63 bits is stored shifted with the low bit set, and the rare
// wider integer sits in a box of its own. Entries of 24 bytes instead of 48 halve the memory a
// large file's tree takes.
class LuaKey {
 public:
  LuaKey() noexcept : bits_(small_tag) {}
  LuaKey(const LuaKey& other) : bits_(other.bits_) {
    if (is_name()) {
      detail::LuaText::retain(text());
    } else if (is_wide()) {
      bits_ = make_wide(wide());
    }
  }
  LuaKey(LuaKey&& other) noexcept : bits_(other.bits_) { other.bits_ = small_tag; }
  LuaKey& operator=(const LuaKey& other) {
    LuaKey copy(other);
    std::swap(bits_, copy.bits_);
    return *this;
  }
  LuaKey& operator=(LuaKey&& other) noexcept {
    LuaKey moved(std::move(other));
    std::swap(bits_, moved.bits_);
    return *this;
  }
  ~LuaKey() {
    if (is_name()) {
      detail::LuaText::release(text());
    } else if (is_wide()) {
      delete reinterpret_cast<std::int64_t*>(static_cast<std::uintptr_t>(bits_ & ~tag_mask));
    }
  }

  static LuaKey integer(std::int64_t i) {
    LuaKey k;
    if (i >= small_min && i <= small_max) {
      k.bits_ = (static_cast<std::uint64_t>(i) << 1) | small_tag;
    } else {
      k.bits_ = make_wide(i);
    }
    return k;
  }
  static LuaKey name(std::string s) { return adopt(detail::LuaText::make(std::move(s))); }
  // Takes over one reference to `text`.
  static LuaKey adopt(detail::LuaText* text) noexcept {
    LuaKey k;
    k.bits_ = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(text));
    return k;
  }

  bool is_int() const { return (bits_ & tag_mask) != 0; }
  bool is_name() const { return (bits_ & tag_mask) == 0; }
  // Throw std::bad_variant_access when the key is of the other kind.
  std::int64_t as_int() const {
    if (bits_ & small_tag) return static_cast<std::int64_t>(bits_) >> 1;
    if (is_name()) detail::throw_bad_lua_access();
    return wide();
  }
  const std::string& as_name() const {
    if (!is_name()) detail::throw_bad_lua_access();
    return text()->text;
  }
  bool operator==(const LuaKey& other) const {
    if (is_name() != other.is_name()) return false;
    if (!is_name()) return as_int() == other.as_int();
    return bits_ == other.bits_ || text()->text == other.text()->text;
  }

 private:
  static constexpr std::uint64_t small_tag = 1;
  static constexpr std::uint64_t wide_tag = 2;
  static constexpr std::uint64_t tag_mask = 3;
  static constexpr std::int64_t small_min = -(std::int64_t{1} << 62);
  static constexpr std::int64_t small_max = (std::int64_t{1} << 62) - 1;

  bool is_wide() const { return (bits_ & tag_mask) == wide_tag; }
  detail::LuaText* text() const { return reinterpret_cast<detail::LuaText*>(static_cast<std::uintptr_t>(bits_)); }
  std::int64_t wide() const {
    return *reinterpret_cast<const std::int64_t*>(static_cast<std::uintptr_t>(bits_ & ~tag_mask));
  }
  static std::uint64_t make_wide(std::int64_t i) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(new std::int64_t(i))) | wide_tag;
  }

  std::uint64_t bits_;
};

// The entries of one table in file order, in one block: its count and room, then the entries.
// One word wide, so that a table fits in a value of 16 bytes. Reads like a std::vector.
class LuaEntries {
 public:
  using value_type = LuaEntry;
  using iterator = LuaEntry*;
  using const_iterator = const LuaEntry*;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  LuaEntries() noexcept = default;
  LuaEntries(std::initializer_list<LuaEntry> entries);
  LuaEntries(std::vector<LuaEntry> entries);
  LuaEntries(const LuaEntries& other);
  LuaEntries(LuaEntries&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
  LuaEntries& operator=(const LuaEntries& other);
  LuaEntries& operator=(LuaEntries&& other) noexcept;
  ~LuaEntries();

  std::size_t size() const { return block_ ? block_->size : 0; }
  bool empty() const { return size() == 0; }
  LuaEntry* data();
  const LuaEntry* data() const;
  LuaEntry& operator[](std::size_t i);
  const LuaEntry& operator[](std::size_t i) const;
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  void push_back(const LuaEntry& entry);
  void push_back(LuaEntry&& entry);
  template <typename... Args>
  LuaEntry& emplace_back(Args&&... args);
  // Replaces the entries with [first, last), in a block of exactly that size.
  template <typename It>
  void assign(It first, It last);

  bool operator==(const LuaEntries& other) const;

 private:
  struct Block {
    std::uint32_t size;
    std::uint32_t capacity;
  };
  static Block* allocate(std::size_t capacity);
  void destroy() noexcept;
  // Room for at least one more entry.
  void grow();

  Block* block_ = nullptr;
};

// The entries of one table constructor in file order; nothing is merged.
struct LuaTable {
  LuaEntries entries;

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

static_assert(sizeof(LuaEntry) == 24);

inline LuaEntries::Block* LuaEntries::allocate(std::size_t capacity) {
  if (capacity > 0xFFFFFFFFu) detail::throw_too_many_entries();
  auto* block = static_cast<Block*>(::operator new(sizeof(Block) + capacity * sizeof(LuaEntry)));
  block->size = 0;
  block->capacity = static_cast<std::uint32_t>(capacity);
  return block;
}
inline LuaEntry* LuaEntries::data() { return block_ ? reinterpret_cast<LuaEntry*>(block_ + 1) : nullptr; }
inline const LuaEntry* LuaEntries::data() const {
  return block_ ? reinterpret_cast<const LuaEntry*>(block_ + 1) : nullptr;
}
inline LuaEntry& LuaEntries::operator[](std::size_t i) { return data()[i]; }
inline const LuaEntry& LuaEntries::operator[](std::size_t i) const { return data()[i]; }
inline LuaEntries::iterator LuaEntries::begin() { return data(); }
inline LuaEntries::iterator LuaEntries::end() { return data() + size(); }
inline LuaEntries::const_iterator LuaEntries::begin() const { return data(); }
inline LuaEntries::const_iterator LuaEntries::end() const { return data() + size(); }
inline void LuaEntries::destroy() noexcept {
  if (!block_) return;
  LuaEntry* p = data();
  for (std::uint32_t i = 0, n = block_->size; i < n; ++i) p[i].~LuaEntry();
  ::operator delete(block_);
  block_ = nullptr;
}
inline LuaEntries::~LuaEntries() { destroy(); }
inline LuaEntries& LuaEntries::operator=(LuaEntries&& other) noexcept {
  // Through a temporary: `other` may live inside one of these entries.
  LuaEntries moved(std::move(other));
  destroy();
  block_ = std::exchange(moved.block_, nullptr);
  return *this;
}
template <typename... Args>
LuaEntry& LuaEntries::emplace_back(Args&&... args) {
  LuaEntry* slot = nullptr;
  if (!block_ || block_->size == block_->capacity) {
    // Made before the block moves: the arguments may point into it.
    LuaEntry entry(std::forward<Args>(args)...);
    grow();
    slot = new (data() + block_->size) LuaEntry(std::move(entry));
  } else {
    slot = new (data() + block_->size) LuaEntry(std::forward<Args>(args)...);
  }
  // Counted once made: a copy that throws leaves the entries as they were.
  ++block_->size;
  return *slot;
}
inline void LuaEntries::push_back(const LuaEntry& entry) { emplace_back(entry); }
inline void LuaEntries::push_back(LuaEntry&& entry) { emplace_back(std::move(entry)); }
template <typename It>
void LuaEntries::assign(It first, It last) {
  const auto n = static_cast<std::size_t>(std::distance(first, last));
  LuaEntries fresh;
  if (n > 0) {
    fresh.block_ = allocate(n);
    LuaEntry* p = fresh.data();
    for (; first != last; ++first) {
      new (p + fresh.block_->size) LuaEntry(*first);
      ++fresh.block_->size;
    }
  }
  *this = std::move(fresh);
}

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

// What LuaTable::get gives for each of `names` (the last entry of that Name, or null), found
// in one pass over the table: readers take several fields from each of thousands of tables.
template <std::size_t N>
std::array<const LuaValue*, N> lua_fields(const LuaTable& table, const std::array<std::string_view, N>& names) {
  std::array<const LuaValue*, N> values{};
  for (const LuaEntry& entry : table.entries) {
    if (!entry.key.is_name()) continue;
    const std::string& key = entry.key.as_name();
    for (std::size_t i = 0; i < N; ++i) {
      if (key == names[i]) {
        values[i] = &entry.value;
        break;
      }
    }
  }
  return values;
}

struct LuaParseError {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  bool operator==(const LuaParseError&) const = default;
};

inline constexpr int lua_max_depth = 200;

}  // namespace qh
