/*
 * Builds the engine from its stored files and carries out the user's operations on linking, game
 * folder, sharing and status. The operations share EngineInner and lock it in short scopes: web
 * requests run between scopes, on values copied out beforehand. A change of game folder or version
 * goes into memory first, then to disk through save_settings, then to the worker thread as bytes
 * on the engine channel. That channel is a locked queue which its two ends own jointly, so either
 * may go first. Status travels outward as one snapshot, assembled by status and handed to the
 * shell by announce.
 */
#include "engine.hpp"

#include <algorithm>
#include <system_error>

#include "build_config.hpp"
#include "data_addon.hpp"
#include "platform/app_data.hpp"
#include "platform/path_text.hpp"
#include "platform/ui_language.hpp"
#include "text.hpp"
#include "tray.hpp"

namespace qh {

namespace fs = std::filesystem;

// ---------------------------------------------------------------- data folder and clock

fs::path data_dir(const fs::path& fallback, const EnvLookup& env) {
  // An empty value would put the files into whatever the working folder happens to be.
  if (const auto appdata = env("APPDATA"); appdata && !appdata->empty()) {
    return platform::path_from_utf8(*appdata) / "Quillhaven";
  }
  return fallback;
}

// Takes the first folder that can be had, so the temporary one is tried only after the per-user
// one fails.
fs::path default_data_fallback(const EnvLookup& env) {
  if (auto folder = app_data_folder(env)) return *folder;
  if (auto folder = temp_data_folder(env)) return *folder;
  // Not even a private folder could be made: a folder that does not exist, so that every save
  // fails instead of landing somewhere shared.
  return fs::temp_directory_path() / platform::path_from_utf8(std::string(build::identifier) + "-unavailable") / "none";
}

std::int64_t now_unix() {
  using namespace std::chrono;
  const auto seconds = duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which becomes 0 here.
  return seconds < 0 ? 0 : seconds;
}

// ---------------------------------------------------------------- channel

struct EngineChannel::Core {
  // Guards the queue and both flags; the condition variable waits on this same mutex.
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::uint8_t> queue;
  bool closed = false;
  // Set when the receiving end is destroyed, so that senders get false instead of filling a queue
  // nobody reads.
  bool receiver_gone = false;
};

std::pair<EngineChannel::Sender, EngineChannel::Receiver> EngineChannel::make() {
  auto core = std::make_shared<Core>();
  return {Sender(core), Receiver(core)};
}

bool EngineChannel::Sender::send(std::uint8_t byte) const {
  // A default-constructed Sender has no core and reports failure like a closed channel.
  if (!core_) return false;
  {
    std::lock_guard lock(core_->mutex);
    if (core_->closed || core_->receiver_gone) return false;
    core_->queue.push_back(byte);
  }
  // Signalled after the lock is released, so the woken receiver need not wait for the mutex. One
  // wake-up is enough because there is one receiver.
  core_->arrived.notify_one();
  return true;
}

void EngineChannel::Sender::close() const {
  if (!core_) return;
  {
    std::lock_guard lock(core_->mutex);
    core_->closed = true;
  }
  core_->arrived.notify_all();
}

EngineChannel::Receiver::~Receiver() {
  // A moved-from Receiver has no core. Without this test, destroying the empty shell left by a
  // move would dereference null.
  if (!core_) return;
  std::lock_guard lock(core_->mutex);
  core_->receiver_gone = true;
  core_->queue.clear();
}

EngineChannel::Receiver::Received EngineChannel::Receiver::receive(
    std::optional<std::chrono::steady_clock::time_point> deadline) {
  // The core is not tested here: call this only on a receiver that came from make and has not been
  // moved from.
  std::unique_lock lock(core_->mutex);
  const auto ready = [&] { return !core_->queue.empty() || core_->closed; };
  if (deadline) {
    // The predicate is checked before the deadline counts, so a byte already queued is delivered
    // even when the deadline has passed.
    if (!core_->arrived.wait_until(lock, *deadline, ready)) return {Received::Kind::DeadlinePassed, 0};
  } else {
    core_->arrived.wait(lock, ready);
  }
  // Without a timeout, an empty queue can only mean closed. Queued bytes come out first: after
  // sends of 0 and 2 and a close, the calls yield 0, 2, then Closed.
  if (core_->queue.empty()) return {Received::Kind::Closed, 0};
  const std::uint8_t byte = core_->queue.front();
  core_->queue.pop_front();
  return {Received::Kind::Message, byte};
}

// ---------------------------------------------------------------- construction

struct Engine::Parts {
  EngineOptions options;
  fs::path data_folder;
  DailyLog log;
  EngineInner inner;
  EngineChannel::Sender sender;
};

Engine::Engine(Parts parts)
    : shell_(std::move(parts.options.shell)),
      credentials_(std::move(parts.options.credentials)),
      data_folder_(std::move(parts.data_folder)),
      log_(std::move(parts.log)),
      wall_clock_(std::move(parts.options.wall_clock)),
      monotonic_clock_(std::move(parts.options.monotonic_clock)),
      timings_(parts.options.timings),
      development_(parts.options.development),
      api_timeouts_(parts.options.api_timeouts),
      inner_("engine", std::move(parts.inner)),
      sender_("channel", std::move(parts.sender)) {}

std::pair<std::shared_ptr<Engine>, EngineChannel::Receiver> Engine::create(fs::path data_folder,
                                                                          EngineOptions options) {
  // Services the caller left empty get their system version. The shell has no default, and
  // announce dereferences it.
  if (!options.credentials) options.credentials = system_credential_store();
  if (!options.wall_clock) options.wall_clock = now_unix;
  if (!options.monotonic_clock) options.monotonic_clock = [] { return std::chrono::steady_clock::now(); };
  if (!options.system_language) options.system_language = [] { return system_ui_language(); };

  EngineInner inner;
  const fs::path settings_path = data_folder / "settings.json";
  inner.settings = load_settings(settings_path);
  if (!inner.settings.language) inner.settings.language = default_language(options.system_language());
  const std::string server = service_base_url(inner.settings.server, options.development);
  // The corrected address is written back only when it differs from the stored one. A default
  // language chosen just above does not cause a save by itself.
  if (server != inner.settings.server) {
    inner.settings.server = server;
    (void)qh::save_settings(inner.settings, settings_path);  // the log is not open yet
  }
  inner.state = load_state(data_folder / "state.json");
  auto [sender, receiver] = EngineChannel::make();
  DailyLog log = DailyLog::open(data_folder / "logs", options.wall_clock);

  // This moves options and data_folder away, so the loads and the opening of the log that use them
  // have to come earlier.
  Parts parts{std::move(options), std::move(data_folder), std::move(log), std::move(inner), std::move(sender)};
  // The constructor is private, which std::make_shared could not call.
  std::shared_ptr<Engine> engine(new Engine(std::move(parts)));
  return {std::move(engine), std::move(receiver)};
}

// ---------------------------------------------------------------- credentials and client

std::optional<CredentialEntry> Engine::credential() {
  // The entry is looked up by service address, so a token stored for one server is not offered to
  // another. The address is copied out so that the store is opened without the engine mutex.
  std::string server;
  {
    auto inner = inner_.lock();
    server = inner->settings.server;
  }
  auto entry = credentials_->open(credential_service, server);
  if (!entry) return std::nullopt;
  return std::move(*entry);
}

std::optional<std::string> Engine::token() {
  const auto entry = credential();
  if (!entry) return std::nullopt;
  auto secret = credentials_->read(*entry);
  // A failed read, a missing secret and an empty secret all end as no token, so callers treat a
  // failing store like an unlinked account.
  if (!secret || !*secret || (*secret)->empty()) return std::nullopt;
  return std::move(**secret);
}

void Engine::forget_token() {
  if (const auto entry = credential()) (void)credentials_->remove(*entry);
}

// Makes a new client for each call, so a changed server address takes effect with the next
// request.
std::unique_ptr<ApiClient> Engine::api() {
  std::string server;
  {
    auto inner = inner_.lock();
    server = inner->settings.server;
  }
  return std::make_unique<ApiClient>(server, std::string(build::version), api_timeouts_,
                                     ApiOptions{.allow_loopback_http = development_});
}

// ---------------------------------------------------------------- settings and installation

void Engine::save_settings() {
  // The lock stays held during the write, so the file matches one consistent set of settings.
  // Callers end their own locked scope before calling this.
  auto inner = inner_.lock();
  const auto saved = qh::save_settings(inner->settings, data_folder_ / "settings.json");
  if (!saved) log_.write("no se pueden guardar los ajustes: " + os_error_text(saved.error()));
}

// Lists the version folders anew on each call. The stored version wins while it is still listed;
// otherwise the first listed one is used and the setting stays as it is.
std::optional<Install> Engine::current_install() {
  auto inner = inner_.lock();
  const Settings& settings = inner->settings;
  if (!settings.wowRoot) return std::nullopt;
  std::vector<Install> versions = list_versions(*settings.wowRoot);
  if (versions.empty()) return std::nullopt;
  if (settings.version) {
    for (Install& install : versions) {
      if (install.name == *settings.version) return std::move(install);
    }
  }
  return std::move(versions.front());
}

// ---------------------------------------------------------------- linking

ApiResult<LinkStart> Engine::link_start() {
  auto started = api()->link_start();
  if (!started) return started;
  auto inner = inner_.lock();
  // A new start replaces the earlier pending link, so only the latest can be polled. A failed
  // request returns above and leaves the earlier one in place.
  inner->pending_link = *started;
  return started;
}

std::expected<std::string, std::string> Engine::link_poll() {
  std::string poll_token;
  {
    auto inner = inner_.lock();
    // Without a pending link, whether never started or already finished, the answer is the same as
    // for an expired one.
    if (!inner->pending_link) return std::string("expired");
    poll_token = inner->pending_link->pollToken;
  }
  auto answer = api()->link_poll(poll_token);
  if (!answer) return std::unexpected(answer.error().fmt());
  if (std::holds_alternative<LinkPoll::Pending>(answer->value)) return std::string("pending");
  if (std::holds_alternative<LinkPoll::Expired>(answer->value)) {
    auto inner = inner_.lock();
    inner->pending_link.reset();
    return std::string("expired");
  }
  std::string& device_token = std::get<LinkPoll::Token>(answer->value).token;
  // "ok" without a token links nothing: the page keeps polling.
  if (device_token.empty()) return std::unexpected(ApiError(ApiError::Unexpected{200, "sin token"}).fmt());
  // The token is stored before the pending link is cleared. If the entry cannot be opened or
  // written, the link stays pending and can be polled again.
  const auto entry = credential();
  if (!entry) return std::unexpected(std::string("no se puede abrir el Administrador de credenciales"));
  if (auto stored = credentials_->write(*entry, device_token); !stored) return std::unexpected(stored.error());
  {
    auto inner = inner_.lock();
    inner->pending_link.reset();
  }
  log_.write("cuenta enlazada");
  return std::string("ok");
}

std::expected<bool, std::string> Engine::set_sharing(bool sharing) {
  const auto device_token = token();
  if (!device_token) return std::unexpected(std::string("not_linked"));
  // The value logged and returned is the server's answer, not the argument.
  const auto answer = api()->put_settings(*device_token, sharing);
  if (!answer) return std::unexpected(answer.error().fmt());
  log_.write(std::string("compartir: ") + (*answer ? "true" : "false"));
  notify(EngineMessage::SyncNow);
  return *answer;
}

// ---------------------------------------------------------------- game folder

void Engine::set_version(std::string name) {
  {
    auto inner = inner_.lock();
    inner->settings.version = std::move(name);
  }
  save_settings();
  // Queued in this order, so the watch is set up for the new version before the worker takes the
  // sync byte.
  notify(EngineMessage::WatchAgain);
  notify(EngineMessage::SyncNow);
}

std::expected<void, std::string> Engine::set_wow_folder(const fs::path& folder) {
  // Lists the folder before locking, so this disk search does not hold up other users of the
  // engine data.
  const std::vector<Install> versions = list_versions(folder);
  {
    auto inner = inner_.lock();
    // A trailing separator names the same folder; its parent is the one above it.
    const fs::path chosen = folder.has_filename() || !folder.has_parent_path() ? folder : folder.parent_path();
    std::error_code ec;
    // The user may pick a version folder instead of the game root; an Interface folder inside
    // gives it away. For "D:\Game\_retail_\" the separator is dropped first, then "D:\Game" is
    // stored as root.
    const bool version_folder = fs::is_directory(chosen / "Interface", ec);
    inner->settings.wowRoot = version_folder ? chosen.parent_path() : chosen;
    inner->needs_addon = versions.empty();
    if (versions.empty()) {
      inner->settings.version.reset();
    } else {
      inner->settings.version = versions.front().name;
    }
  }
  // The choice is saved and the watch renewed even when no addon was found: "needs_addon" reports
  // a condition and does not undo the selection.
  save_settings();
  notify(EngineMessage::WatchAgain);
  if (versions.empty()) return std::unexpected(std::string("needs_addon"));
  return {};
}

bool Engine::detect_wow() {
  std::optional<fs::path> stored;
  {
    auto inner = inner_.lock();
    stored = inner->settings.wowRoot;
  }
  // The search runs without the engine mutex, on the copy of the stored root taken above.
  const auto found = detect_game_root(stored, find_install_paths(), list_drive_roots());
  if (found) {
    auto inner = inner_.lock();
    const auto& [root, versions] = *found;
    inner->settings.wowRoot = root;
    const auto& current = inner->settings.version;
    const bool known = current && std::any_of(versions.begin(), versions.end(),
                                              [&](const Install& i) { return i.name == *current; });
    // A stored version that the detected root still lists is kept; otherwise the first listed one
    // takes its place, or none when the list is empty.
    if (!known) {
      if (versions.empty()) {
        inner->settings.version.reset();
      } else {
        inner->settings.version = versions.front().name;
      }
    }
    inner->needs_addon = false;
  }
  save_settings();
  notify(EngineMessage::WatchAgain);
  return found.has_value();
}

// ---------------------------------------------------------------- unlink, restart, channel

void Engine::unlink(bool delete_data) {
  // The token goes first, so a sync or tick that starts from here on finds none and does nothing.
  forget_token();
  if (delete_data) {
    if (const auto install = current_install()) {
      if (auto removed = remove_data_addon(install->path); !removed) {
        log_.write("no se puede borrar QuillhavenData: " + os_error_text(removed.error()));
      }
    }
  }
  {
    auto inner = inner_.lock();
    // The last result and retry time belong to the account just unlinked. Settings and upload
    // records are left alone.
    inner->last.reset();
    inner->next_retry_at.reset();
  }
  log_.write("cuenta desenlazada");
  announce_status();
}

void Engine::dismiss_restart() {
  {
    auto inner = inner_.lock();
    inner->restart_game = false;
  }
  // Called after the scope above has ended, because status takes the engine mutex itself.
  announce_status();
}

void Engine::notify(std::uint8_t byte) {
  auto sender = sender_.lock();
  (void)sender->send(byte);
}

EngineChannel::Sender Engine::sender() {
  // The copy shares the same core, so closing the channel through any sender closes it for all.
  auto sender = sender_.lock();
  return *sender;
}

void Engine::close_channel() {
  auto sender = sender_.lock();
  sender->close();
}

// ---------------------------------------------------------------- status and tray

Status Engine::status() {
  Status status;
  // The token and installation lookups lock the engine data themselves, so they come before the
  // lock that the rest of the snapshot is read under.
  status.linked = token().has_value();
  if (const auto install = current_install()) status.version = install->name;
  if (const auto install = current_install()) {
    for (const GameAccount& account : list_accounts(install->path)) status.accounts.push_back(account.name);
  }
  const std::int64_t now = wall_clock_();
  auto inner = inner_.lock();
  const Settings& settings = inner->settings;
  if (settings.wowRoot) {
    for (const Install& install : list_versions(*settings.wowRoot)) status.versions.push_back({install.name});
  }
  status.language = settings.language.value_or("en");
  status.autostart = settings.autostart;
  status.onboarded = settings.onboarded;
  status.autoUpdate = settings.autoUpdate;
  status.goldBook = settings.goldBook;
  status.server = settings.server;
  status.devBuild = development_;
  if (settings.wowRoot) status.wowRoot = platform::path_utf8_lossy(*settings.wowRoot);
  status.last = inner->last;
  status.nextRetryAt = inner->next_retry_at;
  status.uploadedToday = inner->state.uploaded_today(now);
  status.uploadedTotal = inner->state.uploaded_total();
  status.lastScan = inner->state.last_scan();
  status.syncing = inner->syncing;
  status.needsAddon = inner->needs_addon;
  status.restartWow = inner->restart_game;
  status.appVersion = std::string(build::version);
  status.buildTime.reset();
  status.updateReady = inner->update_ready;
  return status;
}

void Engine::update_tray(const Status& status) { shell_->redraw_tray(tray_look(status)); }

// Tray and event are fed from the same snapshot, so they cannot disagree.
void Engine::announce(const Status& status) {
  update_tray(status);
  shell_->emit_status(status.to_json());
}

}  // namespace qh
