// The engine: the user's settings and the local records in memory, the device link, the status
// record, and the worker thread that keeps the game's addons in step with the web service.
//
// Two locks: the engine mutex over EngineInner, and the channel mutex over the sending end of
// the engine channel. Neither is held while the other is taken; the engine mutex is never held
// during a web-service request, a game-process check or a save of state.json, nor while the
// shell is asked to redraw the tray or send the event `status`.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api.hpp"
#include "discovery.hpp"
#include "guarded.hpp"
#include "log.hpp"
#include "platform/credentials.hpp"
#include "platform/dir_watch.hpp"
#include "platform/environment.hpp"
#include "report.hpp"
#include "settings.hpp"
#include "shell_port.hpp"
#include "state.hpp"
#include "status.hpp"

namespace qh {

// The folder of the program's own files: APPDATA joined with "Quillhaven" when APPDATA is set,
// else `fallback`.
std::filesystem::path data_dir(const std::filesystem::path& fallback, const EnvLookup& env = process_env);
// The fallback of start-up: the per-user application-data folder of the program's identifier,
// else a private folder under the temporary directory.
std::filesystem::path default_data_fallback(const EnvLookup& env = process_env);

// Wall clock as whole Unix seconds; 0 before 1970.
std::int64_t now_unix();

// One byte on the engine channel. Any byte other than 0 and 1 acts as 2.
enum class EngineMessage : std::uint8_t {
  SyncNow = 0,
  SavedVariablesChanged = 1,  // sync after a quiet period
  WatchAgain = 2,             // the game folder or version changed: re-create the file watch
};

// An unbounded queue of bytes with many senders and one receiver. Sending never blocks.
class EngineChannel {
 public:
  struct Core;

  class Sender {
   public:
    Sender() = default;
    // False when the channel is closed or its receiver has gone.
    bool send(std::uint8_t byte) const;
    // No sender can send afterwards; the receiver sees the end once the queue is empty.
    void close() const;

   private:
    friend class EngineChannel;
    explicit Sender(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
  };

  class Receiver {
   public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver();

    struct Received {
      enum class Kind { Message, DeadlinePassed, Closed } kind = Kind::Closed;
      std::uint8_t byte = 0;
    };
    // The next byte, waiting at most until `deadline` (no deadline: as long as it takes).
    Received receive(std::optional<std::chrono::steady_clock::time_point> deadline);

   private:
    friend class EngineChannel;
    explicit Receiver(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    std::shared_ptr<Core> core_;
  };

  static std::pair<Sender, Receiver> make();
};

// Every delay and period of the worker thread, in seconds as the program knows them, and how
// long such a second lasts on the monotonic clock (tests shorten it).
struct EngineTimings {
  std::chrono::seconds quiet{3};              // after a change of the SavedVariables file
  std::chrono::seconds tick{60};              // minute tick
  std::chrono::seconds full_sync{21600};      // periodic full sync
  std::chrono::seconds while_running{3600};   // full sync at most this long after the last while the game runs
  std::array<std::chrono::seconds, 4> retry{  // after Offline, by failures so far (0, 1, 2, 3 or more)
      std::chrono::seconds(60), std::chrono::seconds(300), std::chrono::seconds(900), std::chrono::seconds(3600)};
  std::chrono::nanoseconds second = std::chrono::seconds(1);

  std::chrono::steady_clock::duration on_clock(std::chrono::seconds s) const {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(second * s.count());
  }
  std::chrono::seconds retry_delay(std::uint64_t failures) const { return retry[failures < 3 ? failures : 3]; }
};

// The engine's guarded data; only touched with the engine mutex held.
struct EngineInner {
  std::optional<std::int64_t> next_retry_at;  // Unix seconds
  std::optional<LastSync> last;
  Settings settings;
  State state;  // an empty one stands in while a sync pass or price refresh runs
  std::optional<LinkStart> pending_link;
  std::optional<std::string> update_ready;
  bool syncing = false;
  bool restart_game = false;
  bool needs_addon = false;
  bool game_was_running = false;
};

struct EngineOptions {
  std::shared_ptr<ShellPort> shell;              // required
  std::shared_ptr<CredentialStore> credentials;  // none: the system's store
  std::function<std::int64_t()> wall_clock;      // none: now_unix
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock;  // none: steady_clock
  EngineTimings timings;
  bool development = build::development;
  // The system's preferred UI language; none: asked of the system.
  std::function<std::optional<std::string>()> system_language;
  ApiTimeouts api_timeouts;
};

class Engine {
 public:
  // The identifier word: the service of the credential entry.
  static constexpr std::string_view credential_service = "Quillhaven";

  // Loads settings.json and state.json of the data folder, takes the default language from the
  // system when none is stored, fixes the service address and opens the daily log.
  static std::pair<std::shared_ptr<Engine>, EngineChannel::Receiver> create(std::filesystem::path data_folder,
                                                                           EngineOptions options);

  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // --- user operations
  std::optional<CredentialEntry> credential();
  // The device token; an empty secret counts as none. Never kept in memory between calls.
  std::optional<std::string> token();
  void forget_token();
  std::unique_ptr<ApiClient> api();
  void save_settings();
  std::optional<Install> current_install();
  ApiResult<LinkStart> link_start();
  // "ok", "pending" or "expired", or an error text.
  std::expected<std::string, std::string> link_poll();
  // The server's sharing value, or an error text ("not_linked" without a token).
  std::expected<bool, std::string> set_sharing(bool sharing);
  void set_version(std::string name);
  // The error text "needs_addon" when the folder holds no version folder with the addon.
  std::expected<void, std::string> set_wow_folder(const std::filesystem::path& folder);
  bool detect_wow();
  void unlink(bool delete_data);
  void dismiss_restart();
  void notify(EngineMessage message) { notify(static_cast<std::uint8_t>(message)); }
  void notify(std::uint8_t byte);
  Status status();

  // Redraws the tray from a status; takes no lock of the engine.
  void update_tray(const Status& status);
  // update_tray, then the event `status` with the record.
  void announce(const Status& status);

  // --- worker thread
  // The thread's body; returns once the channel is closed.
  static void run(std::shared_ptr<Engine> engine, EngineChannel::Receiver receiver);
  // One full sync; nothing without a device token or a current installation.
  std::optional<LastSync> sync();
  // One minute tick; whether the game of the current installation runs.
  bool tick();
  // Closes the engine channel, which ends the worker thread. The program never does this.
  void close_channel();

  // --- for the commands, the updater and start-up
  Guarded<EngineInner>& inner() { return inner_; }
  const DailyLog& log() const { return log_; }
  const std::filesystem::path& data_folder() const { return data_folder_; }
  ShellPort& shell() { return *shell_; }
  const EngineTimings& timings() const { return timings_; }
  std::int64_t wall_now() const { return wall_clock_(); }
  std::chrono::steady_clock::time_point monotonic_now() const { return monotonic_clock_(); }
  // A copy of the sending end, taken under the channel mutex.
  EngineChannel::Sender sender();

 private:
  struct Parts;
  explicit Engine(Parts parts);
  void announce_status() { announce(status()); }
  void save_state_logged(const State& state);

  std::shared_ptr<ShellPort> shell_;
  std::shared_ptr<CredentialStore> credentials_;
  std::filesystem::path data_folder_;
  DailyLog log_;
  std::function<std::int64_t()> wall_clock_;
  std::function<std::chrono::steady_clock::time_point()> monotonic_clock_;
  EngineTimings timings_;
  bool development_;
  ApiTimeouts api_timeouts_;
  Guarded<EngineInner> inner_;
  Guarded<EngineChannel::Sender> sender_;
};

// Whether the game of a version folder runs. When the process list cannot be read, the system's
// listing program (where there is one) is asked for the names instead.
bool game_running(const std::filesystem::path& version_folder);
// Whether a line of that listing's CSV output begins with one of the (lower-case) names in
// double quotes; ASCII case ignored.
bool tasklist_shows_game(std::string_view output, const std::vector<std::string>& names);

// The watcher's callback: sends EngineMessage 1 when the file name of one of the event's paths
// is Quillhaven.lua (ASCII case ignored), and EngineMessage 2 when the watched folder itself has
// gone, so that the engine thread sets the watch up afresh.
void watch_handler(const WatchResult& result, const EngineChannel::Sender& sender);

}  // namespace qh
