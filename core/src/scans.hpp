// Auction-house scans recorded by the addon under QuillhavenDB.scans and QuillhavenDB.seenHouses.
// Pure reads over the parsed SavedVariables tree: whatever does not fit is left out silently.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "house_key.hpp"
#include "savedvars.hpp"

namespace qh {

struct ScanItem {
  std::int64_t id = 0;
  std::int64_t minUnit = 0;
  std::int64_t quantity = 0;
  std::int64_t listings = 0;
  std::int64_t median = 0;
  std::int64_t avgUnit = 0;
  bool operator==(const ScanItem&) const = default;
};

struct AuctionScan {
  std::string house;
  std::int64_t time = 0;
  std::int64_t total = 0;
  // Ascending by id, ids unique, never empty.
  std::vector<ScanItem> items;
  // Item id -> price ladder (even length, 2 to 80); only ids present in items.
  std::map<std::int64_t, std::vector<std::int64_t>> ladders;
  bool operator==(const AuctionScan&) const = default;
};

struct SeenHouse {
  std::string house;
  std::int64_t time = 0;
  bool operator==(const SeenHouse&) const = default;
};

inline constexpr std::size_t max_ladder_length = 80;

// The scans of QuillhavenDB.scans, in entry order.
std::vector<AuctionScan> read_scans(const LuaAssignments& file);

// The upload object of one scan, as compact JSON text; `region` is the installation's portal
// code, if any.
std::string scan_to_json(const AuctionScan& scan, std::optional<std::string_view> region);

// Keys of QuillhavenDB.scans entries that are house keys, in entry order, duplicates kept.
std::vector<std::string> scan_house_keys(const LuaAssignments& file);

// (house key, time) of every scans entry that is a table with an integral time.
std::vector<std::pair<std::string, std::int64_t>> scan_times(const LuaAssignments& file);

std::vector<SeenHouse> read_seen_houses(const LuaAssignments& file);

// Every value must be a finite number of at least 0.5; each is rounded halves away from
// zero and saturated to signed 64-bit. Any other value makes the whole ladder nothing.
std::optional<std::vector<std::int64_t>> read_ladder(const std::vector<const LuaValue*>& values);

}  // namespace qh
