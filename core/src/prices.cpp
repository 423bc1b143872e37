/*
 * Keeps the auction prices of one installation at a time, as compact text per house.
 * merge_response takes in an answer, building houses with parse_cached_house and history_text, and
 * drops what no longer belongs; count_saved then works on the houses that are left. etags_for and
 * houses_for read them back, but only for the installation the cache holds. price_cache_from_json
 * and write_price_cache carry the same state through state.json. Each item text opens with ';' and
 * closes every entry with one, so a lone ';' means that no entry was added.
 */
#include "prices.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "house_key.hpp"
#include "json_read.hpp"
#include "json_write.hpp"

namespace qh {

namespace {

// savedPending stops at this value instead of wrapping round to 0.
constexpr std::uint32_t saved_pending_max = std::numeric_limits<std::uint32_t>::max();

void append_decimal(std::string& out, std::uint64_t v) {
  // The longest 64-bit values take 20 characters (20 digits, or a sign and 19), so to_chars cannot
  // run out of room and its error code is not checked.
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

void append_decimal(std::string& out, std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, res.ptr);
}

// An integer literal from 0 to 2^63-1.
std::optional<std::int64_t> non_negative(const JsonValue& v) {
  auto i = v.as_int64();
  if (i && *i >= 0) return i;
  return std::nullopt;
}

// For history ids, day values and ladder numbers, where 0 is turned away along with negatives.
std::optional<std::int64_t> positive(const JsonValue& v) {
  auto i = v.as_int64();
  if (i && *i > 0) return i;
  return std::nullopt;
}

bool same_installation(std::string_view version, const std::optional<std::string>& region, std::string_view name,
                       const std::optional<std::string>& other_region) {
  // An absent region equals only another absent region, not an empty string.
  return version == name && region == other_region;
}

bool contains(std::span<const std::string> keys, std::string_view key) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

bool is_usable_etag(std::string_view etag) {
  if (etag.size() > 200) return false;
  for (char ch : etag) {
    // As an unsigned value, a byte from 0x80 up lies above 0x7E and is refused.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"') return false;
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  // An empty tag passes too; etags_for leaves it out.
  return true;
}

// An item arrives as [id, value of day `from`, value of the next day, ...]. With from 100, days 3
// and the item [7, 5, 0, 9] the result is ";7=100:5,102:9;": the 0 is skipped, but the later day
// keeps its number.
std::optional<std::string> history_text(const JsonValue& history) {
  const JsonValue* from_v = history.find("from");
  const JsonValue* days_v = history.find("days");
  if (!from_v || !days_v) return std::nullopt;
  const auto from = non_negative(*from_v);
  const auto days = non_negative(*days_v);
  if (!from || !days) return std::nullopt;
  // from + i may pass 2^63-1; in unsigned arithmetic it stays exact (from < 2^63, i < 31).
  const auto first_day = static_cast<std::uint64_t>(*from);
  // At most 31 days are read, whatever the answer claims; 0 days leave no entries and so no
  // history.
  const std::int64_t n = std::min<std::int64_t>(*days, 31);

  std::string text = ";";
  const JsonValue* items_v = history.find("items");
  const JsonArray* items = items_v ? items_v->as_array() : nullptr;
  if (items) {
    std::string entry;
    for (const JsonValue& item_v : *items) {
      const JsonArray* item = item_v.as_array();
      if (!item || item->empty()) continue;
      const auto id = positive((*item)[0]);
      if (!id) continue;
      entry.clear();
      int day_entries = 0;
      for (std::int64_t i = 0; i < n; ++i) {
        const auto index = static_cast<std::size_t>(i) + 1;
        if (index >= item->size()) break;
        const auto value = positive((*item)[index]);
        if (!value) continue;
        if (day_entries++ > 0) entry += ',';
        append_decimal(entry, first_day + static_cast<std::uint64_t>(i));
        entry += ':';
        append_decimal(entry, *value);
      }
      // An item needs at least two usable days; with fewer it is left out, while the others stay.
      if (day_entries < 2) continue;
      append_decimal(text, *id);
      text += '=';
      text += entry;
      text += ';';
    }
  }
  if (text.size() == 1) return std::nullopt;
  return text;
}

// Refuses a row without a valid house key, a time and at least one usable item. The other fields
// fall back on their own: total to 0, etag to empty, history and ladder to absent.
std::optional<CachedHouse> parse_cached_house(const JsonValue& row) {
  const JsonValue* ah_v = row.find("ah");
  const std::string* ah = ah_v ? ah_v->as_string() : nullptr;
  if (!ah || !is_house_key(*ah)) return std::nullopt;
  const JsonValue* time_v = row.find("time");
  const auto time = time_v ? non_negative(*time_v) : std::nullopt;
  if (!time) return std::nullopt;

  CachedHouse house;
  house.ah = *ah;
  house.time = *time;
  house.items.push_back(';');
  std::string ladder = ";";
  const JsonValue* items_v = row.find("items");
  if (const JsonArray* items = items_v ? items_v->as_array() : nullptr) {
    // All six numbers are checked before one is written, so a bad item leaves no partial entry in
    // the text.
    std::int64_t six[6];
    for (const JsonValue& item_v : *items) {
      const JsonArray* item = item_v.as_array();
      if (!item || item->size() < 6) continue;
      bool ok = true;
      for (std::size_t i = 0; i < 6 && ok; ++i) {
        const auto v = non_negative((*item)[i]);
        ok = v.has_value();
        if (ok) six[i] = *v;
      }
      // The first two numbers must be above 0; the other four may be 0.
      if (!ok || six[0] == 0 || six[1] == 0) continue;
      // [7, 10, 2, 3, 4, 5] becomes "7:10:2:3:4:5;".
      for (std::size_t i = 0; i < 6; ++i) {
        append_decimal(house.items, six[i]);
        house.items += i < 5 ? ':' : ';';
      }
      // Raised once per entry written, which keeps it equal to the number of entries in items; a
      // repeated id counts each time.
      ++house.count;

      const std::size_t rungs = item->size() - 6;
      // Whatever follows the six numbers is the ladder: an even count from 2 to 80. An unfit
      // ladder is dropped alone, since the item is already written. A tail of 10, 2, 12, 1 on item
      // 7 gives "7=10,2,12,1;".
      if (rungs < 2 || rungs > 80 || rungs % 2 != 0) continue;
      const bool usable = std::all_of(item->begin() + 6, item->end(),
                                      [](const JsonValue& v) { return positive(v).has_value(); });
      if (!usable) continue;
      append_decimal(ladder, six[0]);
      ladder += '=';
      for (std::size_t i = 6; i < item->size(); ++i) {
        if (i > 6) ladder += ',';
        // The all_of check has shown that each of these is an integer, so the optional can be
        // dereferenced.
        append_decimal(ladder, *(*item)[i].as_int64());
      }
      ladder += ';';
    }
  }
  if (house.count == 0) return std::nullopt;

  if (const JsonValue* total_v = row.find("total")) house.total = non_negative(*total_v).value_or(0);
  if (const JsonValue* etag_v = row.find("etag")) {
    const std::string* etag = etag_v->as_string();
    if (etag && is_usable_etag(*etag)) house.etag = *etag;
  }
  if (const JsonValue* history_v = row.find("history")) house.history = history_text(*history_v);
  if (ladder.size() > 1) house.ladder = std::move(ladder);
  return house;
}

void PriceCache::merge_response(std::string_view name, const std::optional<std::string>& given_region,
                                std::span<const std::string> requested, const std::optional<JsonValue>& answer,
                                std::int64_t now) {
  // Houses of another installation must go before the answer is read, or its "unchanged" list
  // could keep them alive. savedPending is left as it is.
  if (!same_installation(version, region, name, given_region)) {
    houses.clear();
    version = std::string(name);
    region = given_region;
  }

  if (!answer) {
    // "Not modified" speaks only for the houses requested, so the rest are dropped. With an empty
    // request list that would drop everything, so then nothing is erased.
    if (!requested.empty()) {
      std::erase_if(houses, [&](const auto& entry) { return !contains(requested, entry.first); });
    }
  } else {
    // The new map is built aside and replaces the old one whole: a house that is neither listed as
    // unchanged nor delivered as a usable row disappears, and an answer with neither list empties
    // the cache.
    HouseMap fresh;
    if (const JsonValue* unchanged_v = answer->find("unchanged")) {
      if (const JsonArray* unchanged = unchanged_v->as_array()) {
        for (const JsonValue& key_v : *unchanged) {
          const std::string* key = key_v.as_string();
          if (!key) continue;
          auto it = houses.find(*key);
          if (it == houses.end()) continue;
          fresh.insert_or_assign(*key, std::move(it->second));
          // The house was just moved from. Without the erase, a key listed twice would be found
          // again and its emptied house would overwrite the good one.
          houses.erase(it);
        }
      }
    }
    // Rows are read after the unchanged keys, so a delivered row wins over a kept house, and the
    // last of several rows for one house wins.
    if (const JsonValue* rows_v = answer->find("houses")) {
      if (const JsonArray* rows = rows_v->as_array()) {
        for (const JsonValue& row : *rows) {
          if (auto house = parse_cached_house(row)) {
            std::string key = house->ah;
            fresh.insert_or_assign(std::move(key), std::move(*house));
          }
        }
      }
    }
    houses = std::move(fresh);
  }

  // Set for "not modified" as well, which also confirms the prices.
  fetchedAt = now;
  // A counted time lives only as long as its house is cached, so the map cannot outgrow the
  // houses.
  std::erase_if(savedCounted, [&](const auto& entry) { return !houses.contains(entry.first); });
}

// A house the user has never scanned has no time to compare with, so its snapshot goes straight to
// the check for repeats.
void PriceCache::count_saved(const HouseTimes& own_scans) {
  for (const auto& [key, house] : houses) {
    if (auto own = own_scans.find(key); own != own_scans.end()) {
      // house.time - own <= 3599, decided without forming a difference that could overflow.
      const bool own_or_older =
          own->second >= house.time ||
          static_cast<std::uint64_t>(house.time) - static_cast<std::uint64_t>(own->second) <= 3599;
      // With an own scan at 1000, a snapshot at 4599 is skipped and one at 4600 counts. The
      // subtraction runs only when the snapshot is newer, so it cannot wrap.
      if (own_or_older) continue;
    }
    // Compared for equality, not order: any other time, even an earlier one, is a new snapshot.
    if (auto counted = savedCounted.find(key); counted != savedCounted.end() && counted->second == house.time) {
      continue;
    }
    // The time is recorded even when savedPending is already full, so calling this again without
    // new prices changes nothing.
    savedCounted.insert_or_assign(key, house.time);
    if (savedPending < saved_pending_max) ++savedPending;
  }
}

std::vector<std::string> PriceCache::etags_for(std::string_view name, const std::optional<std::string>& given_region,
                                               std::span<const std::string> keys) const {
  std::vector<std::string> out;
  // ETags of another installation must not go out: a "not modified" answer to them would confirm
  // the wrong prices.
  if (!same_installation(version, region, name, given_region)) return out;
  for (const auto& [key, house] : houses) {
    if (contains(keys, house.ah) && !house.etag.empty()) out.push_back(house.etag);
  }
  return out;
}

// The pointers lead into `houses` and own nothing. They hold only while those entries stay in
// place, so take them again after merge_response.
std::vector<const CachedHouse*> PriceCache::houses_for(std::string_view name,
                                                       const std::optional<std::string>& given_region,
                                                       std::span<const std::string> keys) const {
  std::vector<const CachedHouse*> out;
  if (!same_installation(version, region, name, given_region)) return out;
  for (const auto& [key, house] : houses) {
    if (contains(keys, house.ah)) out.push_back(&house);
  }
  return out;
}

// ---- state.json form ----

namespace {

// A total is never below 0; a file that holds one was not written by this program.
std::expected<std::int64_t, std::string> read_total(const JsonValue& v) {
  // A failed read passes through with its own message; only a number that was read is tested for
  // its sign.
  auto total = read_int64(v);
  if (total && *total < 0) return std::unexpected("invalid value: " + v.describe() + ", expected a total of 0 or more");
  return total;
}

// Stops at the first field that fails and returns its error. The texts and the count are taken as
// stored; the items are not parsed or counted again.
std::expected<CachedHouse, std::string> cached_house_from_json(const JsonValue& value) {
  auto r = JsonRecord::open(value, "struct CachedHouse",
                            {"ah", "time", "total", "etag", "count", "items", "history", "ladder"});
  if (!r) return std::unexpected(r.error());
  CachedHouse h;
  auto ah = r->required("ah", read_string);
  if (!ah) return std::unexpected(ah.error());
  auto time = r->required("time", read_int64);
  if (!time) return std::unexpected(time.error());
  auto total = r->required("total", read_total);
  if (!total) return std::unexpected(total.error());
  auto etag = r->optional("etag", read_string);
  if (!etag) return std::unexpected(etag.error());
  auto count = r->required("count", read_uint64);
  if (!count) return std::unexpected(count.error());
  auto items = r->required("items", read_string);
  if (!items) return std::unexpected(items.error());
  auto history = r->optional("history", read_nullable_string);
  if (!history) return std::unexpected(history.error());
  auto ladder = r->optional("ladder", read_nullable_string);
  if (!ladder) return std::unexpected(ladder.error());
  h.ah = std::move(*ah);
  h.time = *time;
  h.total = *total;
  // An ETag we could not send back would make every later request fail: forget it, the
  // next answer brings a fresh one.
  if (is_usable_etag(*etag)) h.etag = std::move(*etag);
  h.count = *count;
  h.items = std::move(*items);
  h.history = std::move(*history);
  h.ladder = std::move(*ladder);
  return h;
}

}  // namespace

// Each field is optional here, unlike most of a house's, so an object without them reads as an
// empty cache. The fields are moved into the result only after all have been read.
std::expected<PriceCache, std::string> price_cache_from_json(const JsonValue& value) {
  auto r = JsonRecord::open(value, "struct PriceCache",
                            {"version", "region", "houses", "fetchedAt", "attemptedAt", "savedPending", "savedCounted"});
  if (!r) return std::unexpected(r.error());
  PriceCache c;
  auto version = r->optional("version", read_string);
  if (!version) return std::unexpected(version.error());
  auto region = r->optional("region", read_nullable_string);
  if (!region) return std::unexpected(region.error());
  auto houses = r->optional("houses", map_of(cached_house_from_json));
  if (!houses) return std::unexpected(houses.error());
  auto fetched = r->optional("fetchedAt", read_int64);
  if (!fetched) return std::unexpected(fetched.error());
  auto attempted = r->optional("attemptedAt", read_int64);
  if (!attempted) return std::unexpected(attempted.error());
  auto pending = r->optional("savedPending", read_uint32);
  if (!pending) return std::unexpected(pending.error());
  auto counted = r->optional("savedCounted", map_of(read_int64));
  if (!counted) return std::unexpected(counted.error());
  // An entry filed under another house's key would be merged by the one key and requested by
  // the other. Only that entry goes: failing the read would lose the whole state.json.
  std::erase_if(*houses, [](const auto& entry) { return entry.first != entry.second.ah; });
  c.version = std::move(*version);
  c.region = std::move(*region);
  c.houses = std::move(*houses);
  c.fetchedAt = *fetched;
  c.attemptedAt = *attempted;
  c.savedPending = *pending;
  c.savedCounted = std::move(*counted);
  return c;
}

// The names must match the lists given to JsonRecord::open above, or the file could not be read
// back. The maps are sorted, so equal caches give their entries in the same order.
void write_price_cache(JsonWriter& w, const PriceCache& cache) {
  w.begin_object();
  w.key("version").string(cache.version);
  w.key("region");
  // An absent region is written as null, while an absent history or ladder is left out altogether;
  // the reader takes both forms.
  if (cache.region) {
    w.string(*cache.region);
  } else {
    w.null();
  }
  w.key("houses").begin_object();
  for (const auto& [key, h] : cache.houses) {
    w.key(key).begin_object();
    w.key("ah").string(h.ah);
    w.key("time").int64(h.time);
    w.key("total").int64(h.total);
    w.key("etag").string(h.etag);
    w.key("count").uint64(h.count);
    w.key("items").string(h.items);
    if (h.history) w.key("history").string(*h.history);
    if (h.ladder) w.key("ladder").string(*h.ladder);
    w.end_object();
  }
  w.end_object();
  w.key("fetchedAt").int64(cache.fetchedAt);
  w.key("attemptedAt").int64(cache.attemptedAt);
  w.key("savedPending").uint64(cache.savedPending);
  w.key("savedCounted").begin_object();
  for (const auto& [key, t] : cache.savedCounted) w.key(key).int64(t);
  w.end_object();
  w.end_object();
}

}  // namespace qh
