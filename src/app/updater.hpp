// The self-update cycle: an hourly check while `autoUpdate` is on, the download kept in memory as the pending
// update, the notification that offers it, and its installation on request or by itself after a day with
// the window hidden, never while a sync runs.
//
// Locks, always taken in this order: the check lock, the engine's mutex, the pending mutex. The engine's
// mutex is held in `install` from the decision until the new version has started or failed, so no sync can
// start meanwhile; nothing here holds it across a network request.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "build_config.hpp"
#include "guarded.hpp"
#include "platform/notifications.hpp"
#include "shell_port.hpp"
#include "status.hpp"
#include "update_client.hpp"

namespace qh {

class Engine;

// A downloaded, verified update waiting to be installed.
struct PendingUpdate {
  UpdateOffer update;
  std::string bytes;
  std::uint64_t found_at = 0;  // Unix seconds when the download finished
};

// The shared record of the cycle; one for the whole program.
struct Updates {
  Guarded<std::optional<PendingUpdate>> pending_update{"pending update"};
  Guarded<std::monostate> check_lock{"update check"};  // held for a whole check, download included
  std::atomic<bool> install_now{false};
};

struct UpdateNotice {
  std::string title;
  std::string line1;
  std::string line2;
  std::string action_label;
  bool operator==(const UpdateNotice&) const = default;
};

// What the updater needs of the engine.
class UpdateHost {
 public:
  virtual ~UpdateHost() = default;

  // The engine's mutex, held for as long as the object lives.
  class EngineHold {
   public:
    virtual ~EngineHold() = default;
    virtual bool syncing() = 0;
  };
  virtual std::unique_ptr<EngineHold> hold_engine() = 0;

  // These take the engine's mutex for themselves; never called with a hold alive.
  virtual bool auto_update() = 0;
  virtual void set_update_ready(std::optional<std::string> version) = 0;
  virtual std::optional<std::filesystem::path> current_install_folder() = 0;
  virtual bool linked() = 0;
  virtual Status status() = 0;
  // Redraws the tray; takes no lock of the engine.
  virtual void update_tray(const Status& status) = 0;
  virtual void log(std::string_view line) = 0;
  virtual std::filesystem::path data_folder() = 0;
};

// The network and install side: the check, the download and the install of a package.
class UpdateSource {
 public:
  virtual ~UpdateSource() = default;
  virtual std::expected<std::optional<UpdateOffer>, std::string> check(std::string_view usage_value) = 0;
  virtual std::expected<std::string, std::string> download(const UpdateOffer& offer) = 0;
  // Verifies the package again, puts it in place and starts the new version; `before_start` runs just
  // before the start. Returns once the new version runs; when it fails to start, the old program is
  // back in place.
  virtual std::expected<void, std::string> install(const UpdateOffer& offer, std::string_view package,
                                                   const std::function<void()>& before_start) = 0;
};

// The update endpoint of this build and the package put beside (or, on Windows, installed over) `program`.
class SystemUpdateSource final : public UpdateSource {
 public:
  SystemUpdateSource(UpdateClientConfig config, std::filesystem::path program)
      : client_(std::move(config)), program_(std::move(program)) {}
  std::expected<std::optional<UpdateOffer>, std::string> check(std::string_view usage_value) override;
  std::expected<std::string, std::string> download(const UpdateOffer& offer) override;
  std::expected<void, std::string> install(const UpdateOffer& offer, std::string_view package,
                                           const std::function<void()>& before_start) override;

 private:
  UpdateClient client_;
  std::filesystem::path program_;
};

// The update client settings of this build: its origin, version, key, and http on loopback only when it
// is a development build.
UpdateClientConfig build_update_client_config();

// Every delay of the cycle, in seconds.
struct UpdateTiming {
  std::int64_t first_check = 60;
  std::int64_t period = 3600;
  std::int64_t idle_poll = 60;  // longest sleep while waiting, and the poll while `autoUpdate` is off
  std::int64_t install_retry = 30;
  std::int64_t auto_install_age = 86400;
  std::int64_t marker_max_age = 600;
  std::int64_t marker_max_ahead = 60;
};

struct UpdaterEnv {
  UpdateHost& host;
  ShellPort& shell;
  UpdateSource& source;
  platform::Notifier* notifier = nullptr;  // none: notifications cannot be shown
  std::function<std::int64_t()> now;       // wall clock, Unix seconds, 0 when unreadable
  std::function<void(std::int64_t seconds)> sleep;
  UpdateTiming timing{};
};

// The engine as the updater sees it.
class EngineUpdateHost final : public UpdateHost {
 public:
  explicit EngineUpdateHost(std::shared_ptr<Engine> engine) : engine_(std::move(engine)) {}
  std::unique_ptr<EngineHold> hold_engine() override;
  bool auto_update() override;
  void set_update_ready(std::optional<std::string> version) override;
  std::optional<std::filesystem::path> current_install_folder() override;
  bool linked() override;
  Status status() override;
  void update_tray(const Status& status) override;
  void log(std::string_view line) override;
  std::filesystem::path data_folder() override;

 private:
  std::shared_ptr<Engine> engine_;
};

// The update cycle of the running program and everything it uses, kept alive together for the
// program's life.
struct SystemUpdater {
  SystemUpdater(std::shared_ptr<Engine> engine, UpdateClientConfig config, std::filesystem::path program,
                std::unique_ptr<platform::Notifier> notifier);
  EngineUpdateHost host;
  SystemUpdateSource source;
  std::unique_ptr<platform::Notifier> notifier;
  UpdaterEnv env;
};

// With this build's update settings, the system's notifications and the wall clock of the engine.
std::unique_ptr<SystemUpdater> make_system_updater(std::shared_ptr<Engine> engine, std::filesystem::path program);

// ---- the schedule, as a pure decision ----

struct UpdateLoopState {
  bool first = true;
  std::int64_t first_due = 0;
  std::int64_t last_check = 0;
};

struct UpdateLoopStep {
  enum class Kind { Install, Check, Sleep };
  Kind kind = Kind::Sleep;
  std::int64_t sleep_seconds = 0;  // after an install attempt, or the sleep itself
  bool operator==(const UpdateLoopStep&) const = default;
};

UpdateLoopState start_update_loop(std::int64_t now, const UpdateTiming& timing = {});
// What the update thread does next; `auto_update` is not looked at while an update is pending.
UpdateLoopStep next_update_step(const UpdateLoopState& state, bool pending, bool auto_update, std::int64_t now,
                                const UpdateTiming& timing = {});

// Whether an install attempt goes on: never during a sync; at once when asked; else once the update has
// waited `auto_install_age` seconds and the window is hidden.
bool install_due(bool syncing, bool install_now, std::int64_t now, std::uint64_t found_at, bool window_visible,
                 const UpdateTiming& timing = {});

// ---- the restart marker ----

inline constexpr std::string_view restart_marker_name = "restart-minimized";

void write_restart_marker(const std::filesystem::path& data_folder, std::int64_t now);
void remove_restart_marker(const std::filesystem::path& data_folder);
// A signed 64-bit decimal (white space around allowed) written at most `marker_max_age` seconds ago and
// at most `marker_max_ahead` seconds ahead.
bool restart_marker_honoured(std::string_view text, std::int64_t now, const UpdateTiming& timing = {});
// Reads and removes the marker: whether the program starts hidden because of it.
bool take_restart_marker(const std::filesystem::path& data_folder, std::int64_t now, const UpdateTiming& timing = {});

UpdateNotice update_notice_texts(std::string_view language, std::string_view version);

namespace updater {

// "no_key" when the update public key is blank.
std::optional<std::string> key_problem(std::string_view public_key = build::update_public_key);
// The start-up's line when there is no key; it names where the key is set.
std::string no_key_log_line();

// One pass of the update thread's loop.
void run_update_step(UpdaterEnv& env, Updates& updates, UpdateLoopState& state);
// The update thread's body.
[[noreturn]] void update_loop(UpdaterEnv& env, Updates& updates);
// Starts the update thread, never joined; both arguments must outlive the program.
std::expected<void, std::string> start_update_thread(UpdaterEnv& env, Updates& updates);

// The pending version, none when nothing is offered, or the error text. Blocks until done.
std::expected<std::optional<std::string>, std::string> check(UpdaterEnv& env, Updates& updates, bool manual);
std::expected<std::optional<PendingUpdate>, std::string> check_and_download_update(UpdaterEnv& env,
                                                                                   std::string_view usage_value);
// Installs the pending update when it is due; on success the program ends.
void install(UpdaterEnv& env, Updates& updates);
void on_update_notification_activated(UpdaterEnv& env, Updates& updates);

}  // namespace updater

}  // namespace qh
