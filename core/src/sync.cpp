/*
 * Runs one synchronisation pass between the game's saved files, the web service and the data
 * addon, and decides when prices may be requested between passes. sync_pass builds a Pass, whose
 * stages share one report, one set of on/off flags and the caller's State; a failure in one stage
 * switches off later ones through them. Answers are recorded in State as they arrive, so work done
 * before a failure is not repeated. refresh_prices is the lighter path: it fetches prices and
 * rewrites just their section of the addon. Both paths go through fetch_prices, which keeps the
 * request time and the cache up to date.
 */
#include "sync.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "data_addon.hpp"
#include "farm_sessions.hpp"
#include "gold.hpp"
#include "json_read.hpp"
#include "text.hpp"

namespace qh {
namespace {

using nlohmann::json;

constexpr std::int64_t min_request_spacing = 600;    // seconds between two price requests
constexpr std::int64_t game_open_spacing = 900;      // while the game stays open
constexpr std::int64_t own_scan_grace = 3600;        // an own scan this close to the community's wins
constexpr std::int64_t stale_snapshot_age = 259200;  // three days

// a - b clamped to the 64-bit range. Times come from state.json, the addon and the service
// and can be anywhere in that range; clamping keeps every comparison with a small constant
// exact.
std::int64_t clamped_difference(std::int64_t a, std::int64_t b) {
  // Each test is arranged so that it cannot overflow: max + b is taken only for negative b, min +
  // b only for positive b. With a = 1 and b = min, max + b is -1, 1 is greater, and the result is
  // held at max.
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  if (b < 0 && a > max + b) return max;
  if (b > 0 && a < min + b) return min;
  return a - b;
}

bool is_blocked(const ApiError& error) {
  const auto* e = error.get_if<ApiError::Unexpected>();
  // Both the status and the text must match; a 403 with another text is handled as an ordinary
  // error.
  return e && e->status == 403 && e->text == "blocked";
}

}  // namespace

std::string_view refresh_reason_text(RefreshReason reason) {
  switch (reason) {
    case RefreshReason::Sync:
      return "sincronización";
    case RefreshReason::GameStarted:
      return "WoW ha arrancado";
    case RefreshReason::GameOpen:
      return "WoW lleva 15 min abierto";
  }
  return "";
}

// Speaks only when the game opens or closes; while nothing changes it returns nothing, so repeated
// calls don't fill the log.
std::optional<std::string> game_state_line(bool was_running, bool runs_now, bool due, std::int64_t attempted_at,
                                           std::int64_t now, std::string_view install_name) {
  const std::string name(install_name);
  if (was_running && !runs_now) return "WoW cerrado (" + name + ")";
  if (was_running || !runs_now) return std::nullopt;
  if (due) return "WoW abierto (" + name + ")";
  // A last attempt dated after now would give a negative age, which is shown as 0 minutes.
  const std::int64_t age = std::max<std::int64_t>(0, clamped_difference(now, attempted_at));
  // Rounds to the nearest minute: 89 seconds give 1 + 59 / 60 = 1, and 90 seconds give 1 + 60 / 60
  // = 2.
  const std::int64_t minutes = age / 60 + (age % 60 + 30) / 60;  // (age + 30) / 60 without overflow
  return "WoW abierto (" + name + "): precios de hace " + std::to_string(minutes) +
         " min, no se piden (como mucho una vez cada 10 min)";
}

// Combines the last attempt's age with the change in the game's running state. With an attempt 700
// seconds ago, a full sync or a game that has just started gets a request, while a game that was
// already open waits until 900. Under 600 seconds nobody gets one. The caller owns
// game_was_running and must pass the same variable each time, or every call would look like a
// fresh start.
PriceRefreshDecision price_refresh_due(bool& game_was_running, const std::function<std::int64_t()>& clock,
                                       std::int64_t attempted_at, bool full_sync, bool game_running,
                                       std::string_view install_name) {
  // The clock is read once, so the decision and the log line agree on the time.
  const std::int64_t now = clock();
  const std::int64_t age = clamped_difference(now, attempted_at);
  // An attempt dated after now is never recent, nor is "no attempt yet".
  const bool recent = attempted_at > 0 && age >= 0 && age < min_request_spacing;

  PriceRefreshDecision decision;
  if (full_sync) {
    if (!recent) decision.reason = RefreshReason::Sync;
  } else if (game_running && !recent) {
    if (!game_was_running) {
      decision.reason = RefreshReason::GameStarted;
    } else if (age >= game_open_spacing) {
      decision.reason = RefreshReason::GameOpen;
    }
  }
  decision.log_line =
      game_state_line(game_was_running, game_running, decision.reason.has_value(), attempted_at, now, install_name);
  // Must come after the reason and the log line, which both compare against the previous value. It
  // is updated even when no request is due, so a start that falls within the spacing is not
  // reported again later; the next chance is then the game-open rule.
  game_was_running = game_running;
  return decision;
}

// Adds one account's file to what earlier accounts gave. The seen and scan_houses lists may hold
// repeats, which houses_to_fetch removes, while latest_scan keeps the newest time per house.
void collect_houses(HouseSightings& sightings, const LuaAssignments& file) {
  for (SeenHouse& seen : read_seen_houses(file)) sightings.seen.push_back(std::move(seen));
  for (std::string& key : scan_house_keys(file)) sightings.scan_houses.push_back(std::move(key));
  for (auto& [house, time] : scan_times(file)) {
    auto [it, inserted] = sightings.latest_scan.try_emplace(std::move(house), time);
    if (!inserted) it->second = std::max(it->second, time);
  }
}

HouseSightings collect_houses_all(std::span<const GameAccount> accounts) {
  HouseSightings sightings;
  for (const GameAccount& account : accounts) {
    auto file = read_saved_variables(account.saved_variables_path);
    // A file that can't be read is skipped without an error, so the other accounts still supply
    // their houses.
    if (file) collect_houses(sightings, *file);
  }
  return sightings;
}

// Picks the houses worth asking for, at most max_priced_houses. Sightings decide alone when there
// are any, newest first; the scanned houses are a fallback in name order. Seen A at 100, B at 300
// and A at 200 give B, A.
std::vector<std::string> houses_to_fetch(const HouseSightings& sightings) {
  std::vector<std::string> out;
  if (!sightings.seen.empty()) {
    HouseTimes newest;
    for (const SeenHouse& seen : sightings.seen) {
      auto [it, inserted] = newest.try_emplace(seen.house, seen.time);
      if (!inserted) it->second = std::max(it->second, seen.time);
    }
    // These views point at the keys of newest, so that map must stay untouched until the names are
    // copied into out.
    std::vector<std::pair<std::string_view, std::int64_t>> order(newest.begin(), newest.end());
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
      if (a.second != b.second) return a.second > b.second;
      // Equal times fall back to the name, so the same sightings always give the same list, also
      // where the limit cuts it.
      return a.first < b.first;
    });
    for (std::size_t i = 0; i < order.size() && i < max_priced_houses; ++i) out.emplace_back(order[i].first);
    return out;
  }
  out = sightings.scan_houses;
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  if (out.size() > max_priced_houses) out.resize(max_priced_houses);
  return out;
}

// Asks the service for the chosen houses and merges the answer into the cache. Returns the list it
// asked for, so the caller can build rows and text for the same houses. The request goes out even
// when that list is empty.
std::expected<std::vector<std::string>, ApiError> fetch_prices(ServiceApi& api, std::string_view token,
                                                               const Install& install,
                                                               const std::optional<std::string>& region,
                                                               const HouseSightings& sightings, PriceCache& cache,
                                                               std::int64_t now) {
  std::vector<std::string> houses = houses_to_fetch(sightings);
  PricesQuery query;
  query.houses = houses;
  query.etags = cache.etags_for(install.name, region, houses);
  query.region = region;
  // The first house is the most recently seen one only when the list came from sightings; in the
  // fallback list it would merely be the first by name.
  if (!sightings.seen.empty() && !houses.empty()) query.history = houses.front();
  query.saved = cache.savedPending;

  // Failed requests wait out the spacing too.
  cache.attemptedAt = now;
  auto answer = api.get_prices_value(token, query);
  if (!answer) {
    // Drops the cached prices of all installations, not just this one, so no later step can write
    // them out again.
    if (is_blocked(answer.error())) cache.houses.clear();
    // savedPending stays, so the same count goes out with the next request.
    return std::unexpected(std::move(answer.error()));
  }
  // Cleared only once the service has answered, and before count_saved, so that anything that call
  // adds stays for the next request.
  cache.savedPending = 0;
  cache.merge_response(install.name, region, houses, *answer, now);
  cache.count_saved(sightings.latest_scan);
  return houses;
}

// Shows for each cached house either the community's snapshot or the user's own scan.
std::vector<PriceHouse> price_house_rows(const PriceCache& cache, std::string_view install_name,
                                         const std::optional<std::string>& region, std::span<const std::string> houses,
                                         const HouseTimes& latest_scan, std::int64_t now) {
  std::vector<PriceHouse> rows;
  for (const CachedHouse* house : cache.houses_for(install_name, region, houses)) {
    PriceHouse row{.ah = house->ah, .time = house->time, .items = house->count, .mine = false};
    if (auto own = latest_scan.find(house->ah); own != latest_scan.end()) {
      const std::int64_t t = house->time;
      const std::int64_t v = own->second;
      // The own scan is as fresh as the community's, or the community's snapshot is old.
      if (clamped_difference(t, v) < own_scan_grace || clamped_difference(now, t) >= stale_snapshot_age) {
        row.time = v;
        row.mine = true;
      }
    }
    rows.push_back(std::move(row));
  }
  // Sorted after the own times are in place, since they can change the order the cache gave.
  std::stable_sort(rows.begin(), rows.end(), [](const PriceHouse& a, const PriceHouse& b) {
    if (a.time != b.time) return a.time > b.time;
    return a.ah < b.ah;
  });
  return rows;
}

std::optional<std::string> price_text(const PriceCache& cache, std::string_view install_name,
                                      const std::optional<std::string>& region, std::span<const std::string> houses,
                                      std::int64_t now) {
  const std::vector<const CachedHouse*> cached = cache.houses_for(install_name, region, houses);
  // No text at all differs from empty text: refresh_prices leaves the existing section alone for
  // the first and writes the second to clear it.
  if (cached.empty()) return std::nullopt;
  return build_prices_lua(region, now, cached);
}

// Refreshes prices without a full pass, reading the accounts' files again for their houses. The
// returned error is text for the user, and the cache may have changed even then, at least in its
// attempt time.
std::expected<std::vector<PriceHouse>, std::string> refresh_prices(ServiceApi& api, std::string_view token,
                                                                   const Install& install,
                                                                   std::span<const GameAccount> accounts,
                                                                   PriceCache& cache, std::int64_t now) {
  const std::optional<std::string> region = read_portal(install.path);
  const HouseSightings sightings = collect_houses_all(accounts);
  auto fetched = fetch_prices(api, token, install, region, sightings, cache, now);
  if (fetched) {
    std::vector<PriceHouse> rows = price_house_rows(cache, install.name, region, *fetched, sightings.latest_scan, now);
    if (auto text = price_text(cache, install.name, region, *fetched, now)) {
      // A Data.lua that cannot be read is left alone: the next full pass writes it whole.
      auto written = rewrite_prices_section(install.path, *text);
      if (!written) return std::unexpected(os_error_text(written.error()));
    }
    return rows;
  }
  const ApiError& error = fetched.error();
  if (error.is<ApiError::RateLimited>())
    return std::unexpected(std::string("límite de peticiones de precios por hora"));
  // fetch_prices has already emptied the cache; writing an empty section removes the prices from
  // the addon's file as well. A write failure is reported in place of the block.
  if (is_blocked(error)) {
    auto written = rewrite_prices_section(install.path, "");
    if (!written) return std::unexpected(os_error_text(written.error()));
    return std::unexpected(std::string("la cuenta no recibe precios de la comunidad (bloqueada)"));
  }
  return std::unexpected(error.fmt());
}

// A 64-bit FNV-1a hash of the label as 16 hex digits. The same label gives the same id in every
// pass; changing the calculation would present known accounts to the service under new ids.
std::string game_account_hash(std::string_view label) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  // Reading bytes as unsigned char keeps those above 127, as in accented names, from being
  // sign-extended into the upper bits of the hash. The multiplication is meant to wrap modulo
  // 2^64.
  for (unsigned char byte : label) {
    hash ^= byte;
    hash *= 0x100000001b3ull;
  }
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

namespace {

// The working values of one pass. The pass runs in stages: the community data first, then per
// account the farm sessions, the scans and the gold book, then the prices and the data addon.
// Each stage decides from the report's problem whether it still runs.
class Pass {
 public:
  // The service, installation and State are held by reference and the token as a view, so all must
  // outlive the Pass. The time is fixed here, so every stage of the pass works with the same now
  // and the same day.
  Pass(ServiceApi& api, std::string_view token, const Install& install, State& state, std::int64_t now)
      : api_(api), token_(token), install_(install), state_(state), now_(now), today_(day_index(now)) {
    report_.at = now;
  }

  LastSync run(std::span<const GameAccount> accounts, bool prices_due, bool gold_book);

 private:
  // True when the report holds a problem of one of the listed kinds, and false when it holds none.
  template <typename... Kinds>
  bool problem_is() const {
    return report_.problem && (report_.problem->is<Kinds>() || ...);
  }
  bool problem_is_offline_or_unlinked() const { return problem_is<SyncProblem::Offline, SyncProblem::NeedsLink>(); }

  // Community data: fetched first, written with the prices into the data addon last.
  void fetch_community();
  void refresh_prices(bool prices_due);
  void write_data_addon_files();

  void sync_account(const GameAccount& account);

  // Farm sessions: uploaded in batches; returns the account's upload progress, nothing when
  // the addon saves in a newer format.
  std::optional<std::vector<ProgressPair>> sync_farm_sessions(const std::string& label, const LuaAssignments& file,
                                                              AccountStatus& line);
  void upload_sessions(const std::string& label, const std::vector<const FarmSession*>& to_send, AccountStatus& line);

  // Scans: one upload per scan not sent yet.
  void sync_scans(const std::string& label, const LuaAssignments& file, AccountStatus& line);
  bool scan_to_send(const std::string& label, const std::string& house, std::int64_t time) const;
  void upload_scans(const std::string& label, const LuaAssignments& file, AccountStatus& line);

  // Gold book: deleted on the service once when switched off, else its changed days uploaded.
  void settle_gold_book(bool gold_book);
  void sync_gold(const std::string& label, const LuaAssignments& file, AccountStatus& line);
  void upload_gold(const std::string& label, const LuaAssignments& file, AccountStatus& line);

  ServiceApi& api_;
  std::string_view token_;
  const Install& install_;
  State& state_;
  const std::int64_t now_;
  const std::int64_t today_;

  LastSync report_;
  // Stays empty when the fetch fails; the price and data addon stages then do nothing, which
  // leaves the addon's files as they are.
  std::optional<json> community_;
  std::optional<std::string> region_;
  HouseSightings sightings_;
  std::vector<std::string> houses_;  // the houses priced in the report and the data addon
  // One entry per account, including those whose file could not be used.
  std::vector<std::vector<ProgressPair>> progress_;
  bool sessions_on_ = false;
  bool scans_on_ = false;
  bool gold_on_ = false;
  // Set by a community answer and cleared when a session upload finds sharing switched off, always
  // together with report_.sharing.
  bool sharing_ = false;
};

// Moves the report out at the end, so a Pass serves for one run only.
LastSync Pass::run(std::span<const GameAccount> accounts, bool prices_due, bool gold_book) {
  fetch_community();
  // An unlinked device ends the pass before any account is read, so the report lists none and
  // State is not pruned.
  if (problem_is<SyncProblem::NeedsLink>()) return std::move(report_);
  region_ = read_portal(install_.path);
  // Needs the outcome of the community fetch, because any problem there keeps the gold book from
  // uploading or deleting.
  settle_gold_book(gold_book);
  sessions_on_ = community_.has_value() && !report_.problem;
  // Accounts are read even when the service can't be reached, so the report still shows their
  // sessions and what is pending.
  for (const GameAccount& account : accounts) sync_account(account);
  report_.uploadedThrough = uploaded_through(progress_, sharing_);
  // Comes after the accounts, which compare against the records as they stood when the pass began
  // plus what it has just added.
  state_.prune(now_);
  // Runs before the addon is written, so that newly fetched prices go into the same write.
  refresh_prices(prices_due);
  write_data_addon_files();
  return std::move(report_);
}

void Pass::fetch_community() {
  auto answer = api_.get_community(token_);
  if (!answer) {
    report_.problem = problem_from_error(answer.error());
    return;
  }
  community_ = std::move(*answer);
  report_.sharing = true;
  sharing_ = true;
  // An answer that isn't an object still counts as received; only the member, total and farm
  // figures stay unset.
  if (community_->is_object()) {
    if (auto it = community_->find("member"); it != community_->end() && it->is_boolean()) {
      report_.member = it->get<bool>();
    }
    if (auto it = community_->find("total"); it != community_->end()) {
      // The library reports unsigned numbers as integers too, so the two kinds are told apart
      // here. A value above the signed maximum would turn negative in the conversion and is left
      // out instead.
      if (it->is_number_integer() && !it->is_number_unsigned()) {
        report_.total = it->get<std::int64_t>();
      } else if (it->is_number_unsigned() &&
                 it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        report_.total = static_cast<std::int64_t>(it->get<std::uint64_t>());
      }
    }
    if (auto it = community_->find("farms"); it != community_->end() && it->is_array()) {
      report_.farmsReceived = it->size();
    }
  }
  scans_on_ = true;
}

void Pass::settle_gold_book(bool gold_book) {
  if (gold_book) {
    // Forgets the earlier deletion, so switching the book off again later sends a new delete
    // request.
    state_.gold_deleted = false;
    gold_on_ = !report_.problem;
    return;
  }
  gold_on_ = false;
  // Once the deletion is recorded, later passes send nothing while the book stays off.
  if (state_.gold_deleted || report_.problem) return;
  auto deleted = api_.delete_gold(token_);
  bool done = deleted.has_value();
  if (!deleted) {
    const auto* e = deleted.error().get_if<ApiError::Unexpected>();
    done = e && e->status == 404;  // nothing left to delete
  }
  // Any other failure is retried by the next pass.
  if (done) {
    state_.gold_deleted = true;
    // The stored hashes describe days the service no longer has. If they stayed, switching the
    // book on again could take those days for already sent.
    state_.gold.clear();
  }
}

// Handles one account from reading its file to its line in the report. Each way out adds exactly
// one line and one progress entry, so both lists match the accounts.
void Pass::sync_account(const GameAccount& account) {
  const std::string label = install_.name + "/" + account.name;
  AccountStatus line{.name = label};

  auto file = read_saved_variables(account.saved_variables_path);
  if (!file) {
    line.error = file.error().display();
    report_.accounts.push_back(std::move(line));
    // An unfinished entry at time 0 stands in for the sessions that can't be read, so
    // uploaded_through learns that this account is not done instead of hearing nothing of it.
    progress_.push_back({ProgressPair{0, false}});
    return;
  }
  // Done before the session format is checked, so an account saved in a newer format still
  // contributes its houses to the price request.
  collect_houses(sightings_, *file);

  std::optional<std::vector<ProgressPair>> progress = sync_farm_sessions(label, *file, line);
  // A newer session format also skips the account's scans and gold book.
  if (!progress) {
    report_.accounts.push_back(std::move(line));
    progress_.push_back({ProgressPair{0, false}});
    return;
  }
  sync_scans(label, *file, line);
  sync_gold(label, *file, line);
  progress_.push_back(std::move(*progress));
  report_.accounts.push_back(std::move(line));
}

std::optional<std::vector<ProgressPair>> Pass::sync_farm_sessions(const std::string& label, const LuaAssignments& file,
                                                                  AccountStatus& line) {
  // An unlinked device or an outdated app sends no more sessions, whichever stage found it.
  if (problem_is<SyncProblem::NeedsLink, SyncProblem::UpdateApp>()) sessions_on_ = false;

  auto farm = read_farm_sessions(file);
  if (!farm) {
    line.error =
        "el addon guarda con un formato más nuevo (" + std::to_string(farm.error().format) + "): actualiza la app";
    line.updateApp = true;
    return std::nullopt;
  }
  const std::vector<FarmSession>& sessions = farm->sessions;
  line.sessions = sessions.size();
  line.notShared = static_cast<std::uint64_t>(
      std::count_if(sessions.begin(), sessions.end(), [](const FarmSession& s) { return s.noShare; }));

  if (sessions_on_) upload_sessions(label, sessions_to_upload(sessions, state_, label), line);

  // The progress is taken after the uploads; the sessions themselves are not needed past here.
  std::vector<ProgressPair> progress;
  progress.reserve(sessions.size());
  for (const FarmSession& s : sessions) {
    // Sessions marked not to be shared count as done, since they will never be sent and would
    // otherwise be pending forever. Those just answered by the service, rejected ones included,
    // are found through has_session.
    const bool done = s.noShare || state_.has_session(label, s.id);
    if (!done) ++line.pending;
    progress.push_back(ProgressPair{s.started, done});
  }
  return progress;
}

// Sends the sessions batch by batch and records each answer before the next batch goes out. After
// a failure, the batches already answered stay recorded and the remaining ones wait for a later
// pass.
void Pass::upload_sessions(const std::string& label, const std::vector<const FarmSession*>& to_send,
                           AccountStatus& line) {
  for (std::size_t start = 0; start < to_send.size(); start += session_batch_size) {
    const std::span<const FarmSession* const> batch(to_send.data() + start,
                                                    std::min(session_batch_size, to_send.size() - start));
    const std::vector<std::string> objects = session_batch_json(batch);
    auto answer = api_.upload_sessions(token_, objects);
    if (!answer) {
      report_.problem = problem_from_error(answer.error());
      if (report_.problem->is<SyncProblem::SharingOff>()) {
        report_.sharing = false;
        sharing_ = false;
      }
      // Stops the uploads of the accounts that follow as well, not just this one.
      sessions_on_ = false;
      return;
    }
    // Records the first session of the batch with each answered id; ids the batch does not
    // hold are passed over. The batch sorted by id, in batch order among equal ids, finds
    // each without walking the whole batch.
    std::vector<const FarmSession*> by_id(batch.begin(), batch.end());
    const auto id_less = [](const FarmSession* a, const FarmSession* b) { return a->id < b->id; };
    std::stable_sort(by_id.begin(), by_id.end(), id_less);
    // Stores the session's own start time, which prune later uses to age it out, and raises the
    // counter only for ids found in the batch.
    const auto record = [&](const std::string& id, std::uint64_t& count) {
      const auto it = std::lower_bound(by_id.begin(), by_id.end(), id,
                                       [](const FarmSession* s, const std::string& key) { return s->id < key; });
      if (it == by_id.end() || (*it)->id != id) return;
      state_.record_session(label, id, (*it)->started);
      ++count;
    };
    for (const std::string& id : answer->accepted) record(id, line.uploaded);
    // The check matters because indexing the map would create an entry with count 0 for today.
    if (!answer->accepted.empty()) state_.uploaded_by_day[today_] += answer->accepted.size();
    // Duplicates and rejected sessions are recorded like accepted ones, so they are not offered
    // again.
    for (const std::string& id : answer->duplicate) record(id, line.duplicate);
    for (const Rejected& r : answer->rejected) record(r.id, line.rejected);
  }
}

void Pass::sync_scans(const std::string& label, const LuaAssignments& file, AccountStatus& line) {
  // Checked per account, because the session upload just before may have found the problem. An
  // outdated app does not stop the scans here.
  if (problem_is_offline_or_unlinked()) scans_on_ = false;
  // With sharing off, scans go out only for a confirmed member; an unset member value does not
  // equal true.
  if (scans_on_ && (sharing_ || report_.member == true)) upload_scans(label, file, line);
}

bool Pass::scan_to_send(const std::string& label, const std::string& house, std::int64_t time) const {
  // A scan dated in the future is still sent.
  return clamped_difference(now_, time) <= scan_max_age && !state_.scan_already_sent(label, house, time);
}

void Pass::upload_scans(const std::string& label, const LuaAssignments& file, AccountStatus& line) {
  // Most passes find every scan sent already; the times alone tell, without reading the
  // scans' rows.
  const auto times = scan_times(file);
  if (std::none_of(times.begin(), times.end(),
                   [&](const auto& scan) { return scan_to_send(label, scan.first, scan.second); })) {
    return;
  }
  const std::optional<std::string_view> region =
      region_ ? std::optional<std::string_view>(*region_) : std::optional<std::string_view>();
  for (const AuctionScan& scan : read_scans(file)) {
    // Asked again for each scan because State changes during the loop: once a house's newer scan
    // is recorded, an older one in the same file is passed over.
    if (!scan_to_send(label, scan.house, scan.time)) continue;
    // One scan per request, so the first result in the answer belongs to this scan.
    const std::string objects[] = {scan_to_json(scan, region)};
    auto answer = api_.upload_scans(token_, objects, now_);
    if (!answer) {
      const ApiError& error = answer.error();
      line.scansError = error.fmt();
      // Only these four kinds become the problem of the whole pass, and never over an earlier one.
      // Other errors show on the account's line alone, though every failure ends the scan uploads
      // for the rest of the pass.
      if (!report_.problem && (error.is<ApiError::Offline>() || error.is<ApiError::ServerFailed>() ||
                               error.is<ApiError::RateLimited>() || error.is<ApiError::Unlinked>())) {
        report_.problem = problem_from_error(error);
      }
      scans_on_ = false;
      return;
    }
    // Nothing is recorded here, so the scan is still unsent in the next pass.
    if (answer->results.empty()) {
      line.scansError = "respuesta inesperada del servidor";
      continue;
    }
    const ScanStatus& status = answer->results.front();
    // Either answer means the service has the scan, so both are recorded; only accepted ones are
    // counted as uploaded.
    if (status.status == "accepted" || status.status == "duplicate") {
      if (status.status == "accepted") ++line.scansUploaded;
      state_.scans.insert_or_assign(label + "/" + scan.house, scan.time);
    } else if (status.reason == "bad_time") {
      line.scansError = "el servidor rechaza la hora del escaneo de " + scan.house +
                        ": mira que la fecha y la hora del PC estén bien (se reintenta en la próxima sincronización)";
    } else {
      line.scansError = "el servidor rechaza el escaneo de " + scan.house + ": " + status.reason.value_or("");
    }
  }
}

void Pass::sync_gold(const std::string& label, const LuaAssignments& file, AccountStatus& line) {
  // Runs after the scans, so a lost connection or link found there stops the gold book too.
  if (problem_is_offline_or_unlinked()) gold_on_ = false;
  if (gold_on_) upload_gold(label, file, line);
}

// Sends the days whose hash differs from the one recorded, split first into chunks per character
// and then into groups per request. Hashes are stored after each answered group, so days in an
// unsent group still count as changed next time.
void Pass::upload_gold(const std::string& label, const LuaAssignments& file, AccountStatus& line) {
  auto book = read_gold_book(file);
  if (!book) {
    // Later accounts may still have a book this program reads.
    line.goldError = "el historial de oro del addon es de un formato más nuevo (v" +
                     std::to_string(book.error().version) + "): actualiza la app";
    return;
  }
  // Each character's changed days, newest first.
  std::vector<std::vector<ChangedGoldDay>> changed;
  // Runs parallel to changed: owners[c] is the character of changed[c]. The pointers lead into
  // book, which must live until the uploads end.
  std::vector<const GoldCharacter*> owners;
  for (const GoldCharacter& character : *book) {
    std::vector<ChangedGoldDay> days = changed_gold_days(character, label, state_);
    if (days.empty()) continue;
    std::reverse(days.begin(), days.end());
    changed.push_back(std::move(days));
    owners.push_back(&character);
  }
  // Chunks only view the days in changed, so that vector must not be altered from here on. With 5
  // days per chunk, for instance, 12 days would make chunks of 5, 5 and 2.
  std::vector<GoldUpload> chunks;
  for (std::size_t c = 0; c < changed.size(); ++c) {
    const std::vector<ChangedGoldDay>& days = changed[c];
    for (std::size_t start = 0; start < days.size(); start += gold_days_per_chunk) {
      chunks.push_back(GoldUpload{owners[c], std::span<const ChangedGoldDay>(days).subspan(
                                                 start, std::min(gold_days_per_chunk, days.size() - start))});
    }
  }
  if (chunks.empty()) return;

  const std::string account_id = game_account_hash(label);
  for (std::size_t start = 0; start < chunks.size(); start += gold_chunks_per_upload) {
    const std::span<const GoldUpload> group =
        std::span<const GoldUpload>(chunks).subspan(start, std::min(gold_chunks_per_upload, chunks.size() - start));
    const std::vector<std::string> objects = gold_upload_chars(group);
    auto answer = api_.upload_gold(token_, account_id, objects);
    if (!answer) {
      gold_on_ = false;
      const auto* e = answer.error().get_if<ApiError::Unexpected>();
      // A 404 stops the gold uploads for the rest of the pass without showing an error; other
      // failures are shown on the account's line.
      if (!(e && e->status == 404)) line.goldError = answer.error().fmt();
      return;
    }
    for (const GoldUpload& chunk : group) {
      // A chunk's days come newest first, so each key goes just before the one recorded last.
      auto next = state_.gold.end();
      for (const ChangedGoldDay& day : chunk.days) {
        std::string key;
        key.reserve(label.size() + chunk.character->key.size() + day.day->date.size() + 2);
        // prune takes the date from behind the last slash, so the date must stay the final part of
        // the key.
        key.append(label).append("/").append(chunk.character->key).append("/").append(day.day->date);
        next = state_.gold.insert_or_assign(next, std::move(key), day.hash);
        ++line.goldDays;
      }
    }
  }
}

void Pass::refresh_prices(bool prices_due) {
  if (!community_) return;
  // Chosen even when no request is due, so the report and the addon still show the cached prices
  // of the current houses.
  houses_ = houses_to_fetch(sightings_);
  if (prices_due) {
    // A failed price request shows nowhere in the report; the cache keeps what it had.
    (void)fetch_prices(api_, token_, install_, region_, sightings_, state_.prices, now_);
  }
  report_.prices = price_house_rows(state_.prices, install_.name, region_, houses_, sightings_.latest_scan, now_);
  report_.priceHouses = report_.prices.size();
}

void Pass::write_data_addon_files() {
  if (!community_) return;
  const std::optional<std::string> prices = price_text(state_.prices, install_.name, region_, houses_, now_);
  const DataAddonResult written =
      write_data_addon(install_.path, install_.interface_line, *community_, report_.uploadedThrough, prices);
  if (written.refused()) {
    // A refused write replaces any earlier problem, whereas a failed write below is reported only
    // when nothing else went wrong.
    report_.problem = SyncProblem::UpdateApp{};
  } else if (const auto* failed = written.failed()) {
    if (!report_.problem) {
      report_.problem =
          SyncProblem::WriteFailed{"no se puede escribir el addon de datos: " + os_error_text(failed->error)};
    }
  } else if (const auto* ok = written.written()) {
    report_.wroteDataAddon = true;
    report_.createdDataAddon = ok->created;
  }
}

}  // namespace

// Everything that must survive the pass is in state, which is changed in memory only; save_state
// is not called on the way. The report is the sole result, and failures are found in its problem
// and account lines.
LastSync sync_pass(ServiceApi& api, std::string_view token, const Install& install,
                   std::span<const GameAccount> accounts, State& state, std::int64_t now, bool prices_due,
                   bool gold_book) {
  return Pass(api, token, install, state, now).run(accounts, prices_due, gold_book);
}

}  // namespace qh
