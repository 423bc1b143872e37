#include "lua_value.hpp"

#include <bit>

namespace qh {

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

bool LuaValue::operator==(const LuaValue& other) const {
  if (v_.index() != other.v_.index()) return false;
  switch (kind()) {
    case Kind::Nil:
      return true;
    case Kind::Bool:
      return as_bool() == other.as_bool();
    case Kind::Number:
      return std::bit_cast<std::uint64_t>(as_number()) == std::bit_cast<std::uint64_t>(other.as_number());
    case Kind::String:
      return as_string() == other.as_string();
    case Kind::Table:
      return as_table() == other.as_table();
  }
  return false;
}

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
