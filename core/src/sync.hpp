// Synchronisation with the web service: when prices are due and which auction houses to ask
// for, the price request and its results, and one full pass over the accounts of an
// installation. Blocking calls without threads, locks, clocks or logging of their own; the
// web service is reached only through ServiceApi.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api.hpp"
#include "discovery.hpp"
#include "prices.hpp"
#include "report.hpp"
#include "savedvars.hpp"
#include "scans.hpp"
#include "state.hpp"

namespace qh {

// Why prices are due; not due is the absence of one.
enum class RefreshReason { Sync, GameStarted, GameOpen };

// The label the engine's price log lines show.
std::string_view refresh_reason_text(RefreshReason reason);

// The auction houses an installation's accounts know of, gathered for one pass or one refresh.
struct HouseSightings {
  std::vector<SeenHouse> seen;           // every account's seenHouses, in account order
  std::vector<std::string> scan_houses;  // house keys of every account's scans, in account order
  HouseTimes latest_scan;                // house key -> newest own scan over all accounts

  bool operator==(const HouseSightings&) const = default;
};

struct PriceRefreshDecision {
  std::optional<RefreshReason> reason;
  std::optional<std::string> log_line;  // for the daily log, due or not
};

// At most one price request every 600 s; while the game stays open the minute tick asks again
// only 900 s after the last attempt. `game_was_running` is read and then set to `game_running`.
PriceRefreshDecision price_refresh_due(bool& game_was_running, const std::function<std::int64_t()>& clock,
                                       std::int64_t attempted_at, bool full_sync, bool game_running,
                                       std::string_view install_name);

// The line telling that the game was opened or closed; nothing when its state did not change.
std::optional<std::string> game_state_line(bool was_running, bool runs_now, bool due, std::int64_t attempted_at,
                                           std::int64_t now, std::string_view install_name);

// Adds one account's seen houses and scans.
void collect_houses(HouseSightings& sightings, const LuaAssignments& file);
// Every account's file in turn; a file that cannot be read or parsed is passed over.
HouseSightings collect_houses_all(std::span<const GameAccount> accounts);

inline constexpr std::size_t max_priced_houses = 12;

// The houses seen most recently (ties by key), or, without any seen house, the scanned ones
// by key; at most twelve.
std::vector<std::string> houses_to_fetch(const HouseSightings& sightings);

// One price request, merged into the cache. The attempt time moves forward whatever the
// outcome; a "blocked" answer empties the cached houses. Returns the houses asked for.
std::expected<std::vector<std::string>, ApiError> fetch_prices(ServiceApi& api, std::string_view token,
                                                               const Install& install,
                                                               const std::optional<std::string>& region,
                                                               const HouseSightings& sightings, PriceCache& cache,
                                                               std::int64_t now);

// The status rows of the cached houses asked for: the own scan's time where it is as fresh
// as the community's, newest first, ties by house key.
std::vector<PriceHouse> price_house_rows(const PriceCache& cache, std::string_view install_name,
                                         const std::optional<std::string>& region, std::span<const std::string> houses,
                                         const HouseTimes& latest_scan, std::int64_t now);

// The data addon's price table of the cached houses asked for; nothing when none is cached.
std::optional<std::string> price_text(const PriceCache& cache, std::string_view install_name,
                                      const std::optional<std::string>& region, std::span<const std::string> houses,
                                      std::int64_t now);

// The minute tick's refresh: fetches prices and rewrites only the price part of Data.lua.
std::expected<std::vector<PriceHouse>, std::string> refresh_prices(ServiceApi& api, std::string_view token,
                                                                   const Install& install,
                                                                   std::span<const GameAccount> accounts,
                                                                   PriceCache& cache, std::int64_t now);

inline constexpr std::size_t session_batch_size = 100;
inline constexpr std::size_t gold_days_per_chunk = 130;
inline constexpr std::size_t gold_chunks_per_upload = 50;
inline constexpr std::int64_t scan_max_age = 1209600;  // 14 days

// The game-account identifier sent with gold uploads: 64-bit FNV-1a of the account label,
// as 16 lower-case hex digits.
std::string game_account_hash(std::string_view label);

// One full pass over the installation's accounts; every failure ends up in the report.
// `state` is changed in place and must be saved by the caller.
LastSync sync_pass(ServiceApi& api, std::string_view token, const Install& install,
                   std::span<const GameAccount> accounts, State& state, std::int64_t now, bool prices_due,
                   bool gold_book);

}  // namespace qh
