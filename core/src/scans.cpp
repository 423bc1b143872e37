#include "scans.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "json_write.hpp"
#include "text.hpp"

namespace qh {
namespace {

// x must be finite and positive. Rounds halves away from zero.
std::int64_t round_saturating(double x) {
  // 2^63 is exactly representable; anything at or above it does not fit, and below it the
  // doubles lie too far apart to round up to it.
  if (x >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return round_non_negative(x);
}

// A positive finite number rounded to an integer; anything else counts as 0.
std::int64_t positive_integer(const LuaValue* value) {
  if (value == nullptr) return 0;
  const double* x = value->if_number();
  if (x == nullptr || !std::isfinite(*x) || !(*x > 0)) return 0;
  return round_saturating(*x);
}

std::optional<std::int64_t> integer_reading(const LuaValue* value) {
  if (value == nullptr) return std::nullopt;
  const double* x = value->if_number();
  if (x == nullptr) return std::nullopt;
  return lua_integer(*x);
}

const LuaTable* addon_table(const LuaAssignments& file, std::string_view key) {
  const LuaValue* db = lua_global(file, "QuillhavenDB");
  if (db == nullptr || !db->is_table()) return nullptr;
  const LuaValue* inner = db->as_table().get(key);
  return inner == nullptr ? nullptr : inner->if_table();
}

const std::string* house_key_of(const LuaEntry& entry) {
  if (!entry.key.is_name() || !is_house_key(entry.key.as_name())) return nullptr;
  return &entry.key.as_name();
}

// The values a row's fields would get from LuaTable::get (the last entry of each name),
// found in one pass over the row: a scan has many thousands of rows. Telling the names apart
// by length first takes a third of the work lua_fields would.
struct RowFields {
  const LuaValue* minUnit = nullptr;
  const LuaValue* quantity = nullptr;
  const LuaValue* listings = nullptr;
  const LuaValue* median = nullptr;
  const LuaValue* avgUnit = nullptr;
  const LuaValue* ladder = nullptr;
};

RowFields row_fields(const LuaTable& row) {
  RowFields fields;
  for (const LuaEntry& entry : row.entries) {
    if (!entry.key.is_name()) continue;
    const std::string& name = entry.key.as_name();
    const LuaValue* value = &entry.value;
    // By length first: most names are then told apart by one comparison.
    switch (name.size()) {
      case 6:
        if (name == "median") {
          fields.median = value;
        } else if (name == "ladder") {
          fields.ladder = value;
        }
        break;
      case 7:
        if (name == "minUnit") {
          fields.minUnit = value;
        } else if (name == "avgUnit") {
          fields.avgUnit = value;
        }
        break;
      case 8:
        if (name == "quantity") {
          fields.quantity = value;
        } else if (name == "listings") {
          fields.listings = value;
        }
        break;
    }
  }
  return fields;
}

// One step of a ladder: a finite number of at least 0.5, rounded.
std::optional<std::int64_t> ladder_step(const LuaValue* value) {
  const double* x = value == nullptr ? nullptr : value->if_number();
  if (x == nullptr || !std::isfinite(*x) || !(*x >= 0.5)) return std::nullopt;
  return round_saturating(*x);
}

// What read_ladder(lua_list(table)) gives. A ladder as the addon writes it, keys 1, 2, 3 ...
// in order, is read without building the list first.
std::optional<std::vector<std::int64_t>> table_ladder(const LuaTable& table) {
  const LuaEntries& entries = table.entries;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const LuaKey& key = entries[i].key;
    if (!key.is_int() || key.as_int() != static_cast<std::int64_t>(i + 1)) return read_ladder(lua_list(table));
  }
  std::vector<std::int64_t> out;
  out.reserve(entries.size());
  for (const LuaEntry& entry : entries) {
    if (entry.value.is_nil()) break;  // the list ends there
    const std::optional<std::int64_t> step = ladder_step(&entry.value);
    if (!step) return std::nullopt;
    out.push_back(*step);
  }
  return out;
}

std::optional<AuctionScan> read_scan(const std::string& house, const LuaTable& table) {
  if (table.entries.empty()) return std::nullopt;
  const std::optional<std::int64_t> time = integer_reading(table.get("time"));
  if (!time) return std::nullopt;

  AuctionScan scan;
  scan.house = house;
  scan.time = *time;

  const LuaValue* items = table.get("items");
  if (items != nullptr && items->is_table()) {
    scan.items.reserve(items->as_table().entries.size());
    for (const LuaEntry& entry : items->as_table().entries) {
      if (!entry.key.is_int() || !entry.value.is_table()) continue;
      const RowFields row = row_fields(entry.value.as_table());
      ScanItem item{
          .id = entry.key.as_int(),
          .minUnit = positive_integer(row.minUnit),
          .quantity = positive_integer(row.quantity),
          .listings = positive_integer(row.listings),
          .median = positive_integer(row.median),
          .avgUnit = positive_integer(row.avgUnit),
      };
      if (item.id < 1 || item.minUnit < 1 || item.quantity < 1 || item.listings < 1) continue;
      const LuaValue* ladder_value = row.ladder;
      if (ladder_value != nullptr && ladder_value->is_table()) {
        std::optional<std::vector<std::int64_t>> ladder = table_ladder(ladder_value->as_table());
        if (ladder && !ladder->empty() && ladder->size() % 2 == 0) {
          if (ladder->size() > max_ladder_length) ladder->resize(max_ladder_length);
          // Rows come by id, so the new ladder mostly goes at the end.
          scan.ladders.insert_or_assign(scan.ladders.end(), item.id, std::move(*ladder));
        }
      }
      scan.items.push_back(item);
    }
  }
  if (scan.items.empty()) return std::nullopt;

  // The addon writes its rows by id; sorting them again would move every row.
  const auto by_id = [](const ScanItem& a, const ScanItem& b) { return a.id < b.id; };
  if (!std::is_sorted(scan.items.begin(), scan.items.end(), by_id)) {
    std::stable_sort(scan.items.begin(), scan.items.end(), by_id);
  }
  const auto dup = std::unique(scan.items.begin(), scan.items.end(),
                               [](const ScanItem& a, const ScanItem& b) { return a.id == b.id; });
  scan.items.erase(dup, scan.items.end());

  scan.total = positive_integer(table.get("total"));
  return scan;
}

}  // namespace

std::optional<std::vector<std::int64_t>> read_ladder(const std::vector<const LuaValue*>& values) {
  std::vector<std::int64_t> out;
  out.reserve(values.size());
  for (const LuaValue* value : values) {
    const std::optional<std::int64_t> step = ladder_step(value);
    if (!step) return std::nullopt;
    out.push_back(*step);
  }
  return out;
}

std::vector<AuctionScan> read_scans(const LuaAssignments& file) {
  std::vector<AuctionScan> scans;
  const LuaTable* table = addon_table(file, "scans");
  if (table == nullptr) return scans;
  for (const LuaEntry& entry : table->entries) {
    const std::string* house = house_key_of(entry);
    if (house == nullptr || !entry.value.is_table()) continue;
    if (std::optional<AuctionScan> scan = read_scan(*house, entry.value.as_table())) {
      scans.push_back(std::move(*scan));
    }
  }
  return scans;
}

std::string scan_to_json(const AuctionScan& scan, std::optional<std::string_view> region) {
  JsonWriter out;
  // A row takes some 60 bytes, a ladder step some 14.
  std::size_t ladder_steps = 0;
  for (const auto& [id, ladder] : scan.ladders) ladder_steps += ladder.size();
  out.reserve(128 + scan.house.size() + 60 * scan.items.size() + 14 * ladder_steps);
  // Keys in byte order.
  out.begin_object();
  out.key("ah").string(scan.house);
  out.key("items").begin_array();
  auto ladder = scan.ladders.begin();
  for (const ScanItem& item : scan.items) {
    const std::int64_t fields[] = {item.id, item.minUnit, item.quantity, item.listings, item.median, item.avgUnit};
    out.begin_array().integers(fields);
    // Both go by ascending id.
    while (ladder != scan.ladders.end() && ladder->first < item.id) ++ladder;
    if (ladder != scan.ladders.end() && ladder->first == item.id) out.integers(ladder->second);
    out.end_array();
  }
  out.end_array();
  out.key("region");
  if (region) {
    out.string(*region);
  } else {
    out.null();
  }
  out.key("time").int64(scan.time);
  out.key("total").int64(scan.total);
  out.end_object();
  return std::move(out).take();
}

std::vector<std::string> scan_house_keys(const LuaAssignments& file) {
  std::vector<std::string> keys;
  const LuaTable* table = addon_table(file, "scans");
  if (table == nullptr) return keys;
  for (const LuaEntry& entry : table->entries) {
    if (const std::string* house = house_key_of(entry)) keys.push_back(*house);
  }
  return keys;
}

std::vector<std::pair<std::string, std::int64_t>> scan_times(const LuaAssignments& file) {
  std::vector<std::pair<std::string, std::int64_t>> times;
  const LuaTable* table = addon_table(file, "scans");
  if (table == nullptr) return times;
  for (const LuaEntry& entry : table->entries) {
    const std::string* house = house_key_of(entry);
    if (house == nullptr || !entry.value.is_table()) continue;
    if (const auto time = integer_reading(entry.value.as_table().get("time"))) times.emplace_back(*house, *time);
  }
  return times;
}

std::vector<SeenHouse> read_seen_houses(const LuaAssignments& file) {
  std::vector<SeenHouse> seen;
  const LuaTable* table = addon_table(file, "seenHouses");
  if (table == nullptr) return seen;
  for (const LuaEntry& entry : table->entries) {
    const std::string* house = house_key_of(entry);
    if (house == nullptr) continue;
    seen.push_back(SeenHouse{*house, integer_reading(&entry.value).value_or(0)});
  }
  return seen;
}

}  // namespace qh
