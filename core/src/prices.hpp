// The cached auction prices of the current installation, kept inside state.json.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qh {

class JsonValue;
class JsonWriter;

// One auction house as the service last delivered it.
struct CachedHouse {
  std::string ah;                      // house key, equal to its key in PriceCache::houses
  std::int64_t time = 0;               // the community snapshot's time
  std::int64_t total = 0;
  std::string etag;                    // "" when the service sent none
  std::uint64_t count = 0;             // entries in `items`
  std::string items;                   // ";id:a:b:c:d:e;..."
  std::optional<std::string> history;  // ";id=day:value,day:value;..."
  std::optional<std::string> ladder;   // ";id=a,b,c,d;..."

  bool operator==(const CachedHouse&) const = default;
};

using HouseMap = std::map<std::string, CachedHouse, std::less<>>;
using HouseTimes = std::map<std::string, std::int64_t, std::less<>>;

struct PriceCache {
  std::string version;                 // installation the houses belong to
  std::optional<std::string> region;
  HouseMap houses;
  std::int64_t fetchedAt = 0;          // last successful answer
  std::int64_t attemptedAt = 0;        // last request sent
  std::uint32_t savedPending = 0;      // community snapshots counted, not yet reported
  HouseTimes savedCounted;             // per house, the snapshot time last counted

  bool operator==(const PriceCache&) const = default;

  // Takes in the answer to a price request; `answer` absent means "not modified".
  // `requested` is the list of house keys the request named.
  void merge_response(std::string_view name, const std::optional<std::string>& region,
                      std::span<const std::string> requested, const std::optional<JsonValue>& answer,
                      std::int64_t now);

  // Counts the community snapshots that are at least an hour newer than the user's own
  // latest scan of their house (`own_scans`: house key -> time), once per snapshot time.
  void count_saved(const HouseTimes& own_scans);

  // The non-empty ETags of the requested cached houses (empty unless name and region
  // match the cache), in key order.
  std::vector<std::string> etags_for(std::string_view name, const std::optional<std::string>& region,
                                     std::span<const std::string> keys) const;
  // The requested cached houses, in key order, under the same condition.
  std::vector<const CachedHouse*> houses_for(std::string_view name, const std::optional<std::string>& region,
                                             std::span<const std::string> keys) const;
};

// An ETag we can send back in a request header: at most 200 bytes of printable ASCII,
// blanks and tabs, without a double quote.
bool is_usable_etag(std::string_view etag);

// One element of an answer's "houses" array; nothing when it is not a usable row.
std::optional<CachedHouse> parse_cached_house(const JsonValue& row);

// A row's "history" value as history text; nothing when it holds no usable history.
std::optional<std::string> history_text(const JsonValue& history);

// The cache's form inside state.json: strict reading (a field given twice, a wrong type or
// a missing required field fails) and the writer of its object in field order.
std::expected<PriceCache, std::string> price_cache_from_json(const JsonValue& value);
void write_price_cache(JsonWriter& w, const PriceCache& cache);

}  // namespace qh
