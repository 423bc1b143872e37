/*
 * Copies, compares and searches the tree of Lua values; moving, destroying and appending are
 * inline in the header. Copying a table copies its entries recursively, while texts are shared
 * through a reference count. Lookups walk the entries backwards, so the last of several entries
 * with the same key wins. The pointers they return lead into the tree and hold only while its
 * entries stay where they are.
 */
#include "lua_value.hpp"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <variant>

namespace qh {

namespace detail {

void throw_bad_lua_access() { throw std::bad_variant_access(); }
void throw_too_many_entries() { throw std::length_error("a Lua table of more than 2^32 - 1 entries"); }

}  // namespace detail

LuaValue::LuaValue(const LuaValue& other) {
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
      // This value becomes one more owner; without the count, the first owner destroyed could free
      // the text under the others.
      detail::LuaText::retain(s_);
      break;
    case Kind::Table:
      // No member of the union is alive yet, so the table is constructed in place instead of
      // assigned.
      new (&t_) LuaTable(other.t_);
      break;
  }
  kind_ = other.kind_;
}

LuaValue& LuaValue::operator=(const LuaValue& other) {
  if (this != &other) {
    // Copied before the old value goes: a copy that throws changes nothing, and `other` may live
    // inside the table that reset() destroys.
    LuaValue copy(other);
    reset();
    move_from(copy);
  }
  return *this;
}

bool LuaValue::operator==(const LuaValue& other) const {
  if (kind_ != other.kind_) return false;
  switch (kind_) {
    case Kind::Nil:
      return true;
    case Kind::Bool:
      return b_ == other.b_;
    case Kind::Number:
      return std::bit_cast<std::uint64_t>(d_) == std::bit_cast<std::uint64_t>(other.d_);
    case Kind::String:
      // Values sharing one text are settled by the pointer; separately made texts still compare by
      // content.
      return s_ == other.s_ || s_->text == other.s_->text;
    case Kind::Table:
      return t_ == other.t_;
  }
  return false;
}

LuaEntries::LuaEntries(std::initializer_list<LuaEntry> entries) { assign(entries.begin(), entries.end()); }

LuaEntries::LuaEntries(std::vector<LuaEntry> entries) {
  assign(std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
}

LuaEntries::LuaEntries(const LuaEntries& other) { assign(other.begin(), other.end()); }

LuaEntries& LuaEntries::operator=(const LuaEntries& other) {
  if (this != &other) assign(other.begin(), other.end());
  return *this;
}

void LuaEntries::grow() {
  const std::size_t n = size();
  // An empty table gets room for 4 entries, a full one of 5 gets room for 10. If this throws, the
  // old block is untouched.
  Block* bigger = allocate(n < 4 ? 4 : n * 2);
  auto* to = reinterpret_cast<LuaEntry*>(bigger + 1);
  LuaEntry* from = data();
  for (std::size_t i = 0; i < n; ++i) {
    // Moving an entry cannot throw, so the loop never stops with the entries split between two
    // blocks.
    new (to + i) LuaEntry(std::move(from[i]));
    from[i].~LuaEntry();
  }
  bigger->size = static_cast<std::uint32_t>(n);
  if (block_) ::operator delete(block_);
  block_ = bigger;
}

bool LuaEntries::operator==(const LuaEntries& other) const {
  // Order and repeats count: the same entries in another order are not equal.
  return std::equal(begin(), end(), other.begin(), other.end());
}

const LuaValue* LuaTable::get(std::string_view key) const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->key.is_name() && it->key.as_name() == key) return &it->value;
  }
  return nullptr;
}

const LuaValue* LuaTable::get_int(std::int64_t key) const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->key.is_int() && it->key.as_int() == key) return &it->value;
  }
  return nullptr;
}

bool LuaTable::operator==(const LuaTable& other) const { return entries == other.entries; }

std::vector<const LuaValue*> lua_list(const LuaTable& table) {
  // One pass: a list of n entries can only use the indices 1..n, and walking the
  // entries in file order leaves the last entry of each index in its slot.
  const std::size_t n = table.entries.size();
  std::vector<const LuaValue*> slots(n, nullptr);
  for (const LuaEntry& e : table.entries) {
    if (!e.key.is_int()) continue;
    const std::int64_t k = e.key.as_int();
    if (k >= 1 && static_cast<std::uint64_t>(k) <= n) slots[static_cast<std::size_t>(k - 1)] = &e.value;
  }
  // Keys 1, 2, 2, 4 give n = 4 and the slots 1, 2, null, 4, so len stops at 2 and key 4 is left
  // out.
  std::size_t len = 0;
  while (len < n && slots[len] != nullptr && !slots[len]->is_nil()) ++len;
  slots.resize(len);
  return slots;
}

const LuaValue* lua_global(const LuaAssignments& assignments, std::string_view name) {
  for (auto it = assignments.rbegin(); it != assignments.rend(); ++it) {
    if (it->first == name) return &it->second;
  }
  return nullptr;
}

}  // namespace qh
