// The engine thread: the file watch, the four deadlines (pending sync, retry, periodic full
// sync, minute tick), and the full sync and minute tick it runs.
#include <algorithm>
#include <numeric>
#include <variant>

#include "engine.hpp"
#include "platform/path_text.hpp"
#include "platform/tasklist.hpp"
#include "running.hpp"
#include "sync.hpp"
#include "text.hpp"

namespace qh {

namespace fs = std::filesystem;
using Instant = std::chrono::steady_clock::time_point;

// The output is lower-cased before comparing, so the names must already be lower-case. With the
// name "wow.exe", the line "Wow.exe","1234" matches: quote at 0, name at 1 to 7, closing quote at
// 8.
bool tasklist_shows_game(std::string_view output, const std::vector<std::string>& names) {
  const std::string text = ascii_lower(decode_utf8_lossy(output));
  std::size_t at = 0;
  // Equality is allowed so that the text after the last newline, even if empty, gets its turn; the
  // position then moves past the size and the loop ends.
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (const std::string& name : names) {
      // The length test comes first and keeps the later indexes in range. The closing quote keeps
      // "wow.exe" from matching a longer name such as "wow.exe.bak".
      if (line.size() >= name.size() + 2 && line.front() == '"' && line.substr(1, name.size()) == name &&
          line[name.size() + 1] == '"') {
        return true;
      }
    }
    at = end + 1;
  }
  return false;
}

bool game_running(const fs::path& version_folder) {
  const std::vector<std::string> names = game_executable_names(version_folder);
  if (names.empty()) return false;
  // When the process list can be read, its answer is final, because it also takes the version
  // folder into account.
  if (const auto processes = find_game_processes()) return game_running_in(*processes, version_folder, names);
  // The system's listing only knows names: a game of that name anywhere counts.
  const auto listing = tasklist_csv();
  // If the listing fails as well, the game counts as not running.
  return listing && tasklist_shows_game(*listing, names);
}

void watch_handler(const WatchResult& result, const EngineChannel::Sender& sender) {
  if (std::holds_alternative<WatchLost>(result)) {
    (void)sender.send(static_cast<std::uint8_t>(EngineMessage::WatchAgain));
    return;
  }
  for (const fs::path& path : std::get<WatchEvent>(result).paths) {
    if (ascii_iequals(platform::path_utf8_lossy(path.filename()), "Quillhaven.lua")) {
      (void)sender.send(static_cast<std::uint8_t>(EngineMessage::SavedVariablesChanged));
      // One byte per event is enough, however many of its paths match.
      return;
    }
  }
}

void Engine::save_state_logged(const State& state) {
  if (auto saved = save_state(state, data_folder_ / "state.json"); !saved) {
    log_.write("no se puede guardar state.json: " + os_error_text(saved.error()));
  }
}

namespace {

// Puts a moved-out State back if the work in between unwinds, so that the engine never keeps
// the empty stand-in.
class StateLoan {
 public:
  // Keeps references only, so both objects must outlive the loan. Callers declare the State first,
  // which makes it the later one to be destroyed.
  StateLoan(Guarded<EngineInner>& inner, State& state) : inner_(inner), state_(state) {}
  StateLoan(const StateLoan&) = delete;
  StateLoan& operator=(const StateLoan&) = delete;
  ~StateLoan() {
    // After a normal hand-back the local State has been moved from; putting it back again would
    // overwrite the real records.
    if (returned_) return;
    auto inner = inner_.lock();
    inner->state = std::move(state_);
    inner->syncing = false;
  }
  void returned() { returned_ = true; }

 private:
  Guarded<EngineInner>& inner_;
  State& state_;
  bool returned_ = false;
};

// Adds up the accounts for one log line: two accounts with 3 and 4 uploads read as 2 cuentas, 7
// subidas.
std::string sync_summary(const LastSync& report) {
  std::uint64_t uploaded = 0;
  std::uint64_t scans = 0;
  for (const AccountStatus& line : report.accounts) {
    uploaded += line.uploaded;
    scans += line.scansUploaded;
  }
  return "sincronizado: " + std::to_string(report.accounts.size()) + " cuentas, " + std::to_string(uploaded) +
         " subidas, " + std::to_string(scans) + " escaneos, uploadedThrough " + std::to_string(report.uploadedThrough) +
         ", " + (report.problem ? report.problem->log_text() : std::string("sin problemas"));
}

}  // namespace

std::optional<LastSync> Engine::sync() {
  const auto device_token = token();
  if (!device_token) return std::nullopt;
  const auto install = current_install();
  if (!install) return std::nullopt;
  const std::vector<GameAccount> accounts = list_accounts(install->path);

  {
    auto inner = inner_.lock();
    // Set only after the token and installation checks, so the early returns never leave it on.
    // The status is announced at once to show that a sync is under way.
    inner->syncing = true;
  }
  announce_status();

  const std::unique_ptr<ApiClient> client = api();
  const bool running = game_running(install->path);

  State state;
  bool prices_due = false;
  bool gold_book = true;
  {
    auto inner = inner_.lock();
    // The decision reads attemptedAt from the engine's State, so it has to come before that State
    // is moved out below.
    const PriceRefreshDecision due = price_refresh_due(inner->game_was_running, wall_clock_,
                                                       inner->state.prices.attemptedAt, true, running, install->name);
    if (due.log_line) log_.write(*due.log_line);
    prices_due = due.reason.has_value();
    state = std::move(inner->state);
    // A moved-from State has no dependable contents, so a fresh empty one is put in its place.
    inner->state = State{};
    gold_book = inner->settings.goldBook;
  }
  StateLoan loan(inner_, state);

  const std::int64_t now = wall_clock_();
  // The pass works on the local State without the engine mutex, so status and the user operations
  // stay usable during the requests.
  LastSync report = sync_pass(*client, *device_token, *install, accounts, state, now, prices_due, gold_book);
  // Saved whatever the report says, so that what the pass recorded before a problem is kept.
  save_state_logged(state);

  log_.write(sync_summary(report));
  for (const AccountStatus& line : report.accounts) {
    if (line.error) log_.write("cuenta " + line.name + ": " + *line.error);
  }
  for (const AccountStatus& line : report.accounts) {
    if (line.scansError) log_.write("cuenta " + line.name + ", escaneos: " + *line.scansError);
  }
  // The starting value's type sets the type of the sum, hence the explicit 64-bit zero. Days of 2
  // and 5 log as 7; a sum of 0 logs nothing.
  const std::uint64_t gold_days = std::accumulate(report.accounts.begin(), report.accounts.end(), std::uint64_t{0},
                                                  [](std::uint64_t sum, const AccountStatus& a) { return sum + a.goldDays; });
  if (gold_days > 0) log_.write("historial de oro: " + std::to_string(gold_days) + " días subidos");
  for (const AccountStatus& line : report.accounts) {
    if (line.goldError) log_.write("cuenta " + line.name + ", historial de oro: " + *line.goldError);
  }

  {
    auto inner = inner_.lock();
    // State, syncing flag and last result change under one lock, so no status snapshot sees only
    // some of them updated.
    inner->state = std::move(state);
    loan.returned();
    inner->syncing = false;
    // Only ever switched on here, so a later pass that creates nothing does not take the notice
    // away; dismiss_restart does.
    if (report.createdDataAddon) inner->restart_game = true;
    // The engine keeps a clone, since the original goes back to the worker loop, which reads its
    // problem to plan a retry.
    inner->last = report.clone();
  }
  return report;
}

bool Engine::tick() {
  const auto device_token = token();
  if (!device_token) return false;
  const auto install = current_install();
  if (!install) return false;

  const bool running = game_running(install->path);
  std::optional<RefreshReason> reason;
  {
    auto inner = inner_.lock();
    const PriceRefreshDecision due = price_refresh_due(inner->game_was_running, wall_clock_,
                                                       inner->state.prices.attemptedAt, false, running, install->name);
    if (due.log_line) log_.write(*due.log_line);
    reason = due.reason;
  }
  // With no price refresh due, the tick ends here without requests and still tells the caller
  // whether the game runs.
  if (!reason) return running;

  const std::vector<GameAccount> accounts = list_accounts(install->path);
  State state;
  {
    auto inner = inner_.lock();
    state = std::move(inner->state);
    inner->state = State{};
  }
  StateLoan loan(inner_, state);

  const std::unique_ptr<ApiClient> client = api();
  const std::int64_t now = wall_clock_();
  auto rows = refresh_prices(*client, *device_token, *install, accounts, state.prices, now);
  save_state_logged(state);

  {
    auto inner = inner_.lock();
    // Handed back before the result is looked at, so a failed refresh returns the State too.
    inner->state = std::move(state);
    loan.returned();
    const std::string label(refresh_reason_text(*reason));
    if (!rows) {
      log_.write("precios (" + label + "): " + rows.error());
    } else {
      log_.write("precios (" + label + "): " + std::to_string(rows->size()) + " casas");
      if (inner->last) {
        // The count is taken before the rows are moved out on the next line. Without an earlier
        // sync result there is nothing to attach them to, and they are only logged.
        inner->last->priceHouses = rows->size();
        inner->last->prices = std::move(*rows);
      }
    }
  }
  announce_status();
  return running;
}

void Engine::run(std::shared_ptr<Engine> engine, EngineChannel::Receiver receiver) {
  Engine& e = *engine;
  const EngineTimings& t = e.timings_;
  const auto mono = [&e] { return e.monotonic_clock_(); };

  const Instant started = mono();
  std::optional<Instant> pending = started;  // a full sync at once
  std::optional<Instant> retry;
  Instant next_full = started + t.on_clock(t.full_sync);
  Instant last_full = started;
  Instant next_tick = started + t.on_clock(t.tick);
  std::uint64_t failures = 0;
  // The folder last handled, whether or not a watch on it could be set up.
  std::optional<fs::path> watched;
  std::unique_ptr<DirectoryWatcher> watch;
  // The watched folder did not exist when its watch was set up: a fresh install before the game
  // first ran, or one whose folder the player deleted. The minute tick looks for it again.
  bool awaits_folder = false;

  while (true) {
    // 1. The watch follows the current installation's account folder.
    std::optional<fs::path> wanted;
    if (const auto install = e.current_install()) wanted = install->path / "WTF" / "Account";
    // Equal when both are absent or both name the same folder; the second path is read only when
    // both exist.
    const bool same = wanted.has_value() == watched.has_value() && (!wanted || same_path(*wanted, *watched));
    if (!same) {
      watch.reset();
      awaits_folder = false;
      std::error_code ec;
      if (wanted && fs::is_directory(*wanted, ec)) {
        // The callback holds its own sender instead of the engine, so the watcher does not keep
        // the engine alive.
        EngineChannel::Sender sender = e.sender();
        auto created = DirectoryWatcher::create([sender](const WatchResult& result) { watch_handler(result, sender); });
        if (!created) {
          e.log_.write("no se puede vigilar " + platform::path_utf8_lossy(*wanted) + ": " + created.error());
        } else if ((*created)->watch(*wanted)) {
          watch = std::move(*created);
        } else {
          awaits_folder = !fs::is_directory(*wanted, ec);  // gone again in between
        }
      } else {
        awaits_folder = wanted.has_value();
      }
      // Remembered after a failure too; otherwise each turn of the loop would try and log again.
      watched = wanted;
    }

    // 2. and 3. Sleep until the earliest deadline or a message.
    Instant deadline = std::min(next_full, next_tick);
    if (pending) deadline = std::min(deadline, *pending);
    if (retry) deadline = std::min(deadline, *retry);
    // Deadlines are kept on the engine's own clock, which may be a replacement, while receive
    // waits on the steady clock. Only the difference is carried over: due at 60 s and now 45 s
    // gives a wake-up 15 s from now.
    const auto left = deadline - mono();
    std::optional<Instant> wake;
    if (left <= Instant::duration::zero()) {
      wake = std::chrono::steady_clock::now();
    } else if (left < Instant::max() - std::chrono::steady_clock::now()) {
      // Added only when the sum fits the clock's range; beyond that the wait has no deadline and
      // ends with a message or the close.
      wake = std::chrono::steady_clock::now() + left;
    }
    const auto got = receiver.receive(wake);
    using Kind = EngineChannel::Receiver::Received::Kind;
    if (got.kind == Kind::Closed) {
      watch.reset();
      return;
    }
    if (got.kind == Kind::Message) {
      if (got.byte == static_cast<std::uint8_t>(EngineMessage::SyncNow)) {
        pending = mono();
      } else if (got.byte == static_cast<std::uint8_t>(EngineMessage::SavedVariablesChanged)) {
        // Each change starts the quiet period again: with 3 seconds, writes at 0, 1 and 2 lead to
        // one sync at 5.
        pending = mono() + t.on_clock(t.quiet);
      } else {
        // Forgetting the folder makes the comparison at the top of the next turn fail, so the
        // watch is rebuilt even when the path is unchanged.
        watched.reset();
      }
    }

    // 4. What is due.
    const Instant now = mono();
    if ((pending && *pending <= now) || (retry && *retry <= now) || next_full <= now) {
      // One sync answers all the deadlines that have passed. The next tick and full sync are
      // counted from before it starts, not from its end.
      next_tick = now + t.on_clock(t.tick);
      next_full = now + t.on_clock(t.full_sync);
      const std::optional<LastSync> report = e.sync();
      retry.reset();
      if (report) {
        if (report->problem && report->problem->is<SyncProblem::Offline>()) {
          // With the default delays, Offline results in a row wait 60, 300, 900 and then 3600
          // seconds each time.
          const std::chrono::seconds delay = t.retry_delay(failures);
          retry = mono() + t.on_clock(delay);
          {
            auto inner = e.inner_.lock();
            // The status shows a wall-clock time, while the retry itself is timed on the monotonic
            // clock.
            inner->next_retry_at = e.wall_clock_() + delay.count();
          }
          ++failures;
        } else {
          {
            auto inner = e.inner_.lock();
            inner->next_retry_at.reset();
          }
          if (report->problem && report->problem->is<SyncProblem::NeedsLink>()) {
            e.log_.write("el token ya no vale: hay que enlazar otra vez");
            // Without the token, later syncs and ticks return early until the account is linked
            // again.
            e.forget_token();
          }
          failures = 0;
        }
      }
      e.announce_status();
      last_full = now;
      // A byte sent during the sync is still in the queue and sets a new deadline on a later turn,
      // so clearing this loses no request.
      pending.reset();
    } else if (next_tick <= now) {
      next_tick = now + t.on_clock(t.tick);
      // A folder that was missing may be there by now; looking is silent. The next turn sets the
      // watch up.
      std::error_code ec;
      if (awaits_folder && watched && fs::is_directory(*watched, ec)) watched.reset();
      if (e.tick()) {
        // A running game brings the full sync forward: with the last one at 0, a tick at 60 s
        // lowers the default 21600 s to 3600 s.
        next_full = std::min(next_full, last_full + t.on_clock(t.while_running));
        // Logged when that earlier time has already passed, in which case the next turn runs the
        // sync without waiting.
        if (next_full <= mono()) e.log_.write("WoW abierto: sincronización de cada hora");
      }
    }
  }
}

}  // namespace qh
