#include "updater.hpp"

#include <charconv>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

#include "engine.hpp"
#include "platform/atomic_write.hpp"
#include "platform/read_file.hpp"
#include "platform/self_install.hpp"
#include "unicode.hpp"
#include "usage.hpp"

namespace qh {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > kMax - b) return kMax;
  if (b < 0 && a < kMin - b) return kMin;
  return a + b;
}

std::uint64_t unsigned_now(std::int64_t now) { return now < 0 ? 0 : static_cast<std::uint64_t>(now); }

void announce(UpdaterEnv& env) {
  const Status status = env.host.status();
  env.host.update_tray(status);
  env.shell.emit_status(status.to_json());
}

void log_not_shown(UpdaterEnv& env, const std::string& error) {
  env.host.log("actualizaciones: no se ha podido enseñar la notificación: " + error);
}

void show_notification(UpdaterEnv& env, Updates& updates, const std::string& version) {
  const UpdateNotice notice = update_notice_texts(env.host.status().language, version);
  std::expected<void, std::string> shown = std::unexpected("no hay servicio de notificaciones");
  if (env.notifier != nullptr) {
    shown = env.notifier->show(
        platform::Notification{notice.title, notice.line1, notice.line2, notice.action_label, "install"},
        [&env, &updates] { updater::on_update_notification_activated(env, updates); },
        [&env](const std::string& error) { log_not_shown(env, error); });
  }
  if (shown) {
    env.host.log("actualizaciones: notificación de la versión " + version);
  } else {
    log_not_shown(env, shown.error());
  }
}

}  // namespace

// ---- the real source ----

std::expected<std::optional<UpdateOffer>, std::string> SystemUpdateSource::check(std::string_view usage_value) {
  return client_.check(usage_value);
}

std::expected<std::string, std::string> SystemUpdateSource::download(const UpdateOffer& offer) {
  return client_.download(offer);
}

std::expected<void, std::string> SystemUpdateSource::install(const UpdateOffer& offer, std::string_view package,
                                                             const std::function<void()>& before_start) {
  // The bytes have sat in memory since the download: nothing runs that is not checked again now.
  if (auto ok = client_.verify(offer, package); !ok) return ok;
  return platform::install_package(program_, package, before_start);
}

UpdateClientConfig build_update_client_config() {
  UpdateClientConfig config;
  config.origin = default_update_origin();
  config.current_version = std::string(build::version);
  config.public_key = std::string(build::update_public_key);
  config.allow_loopback_http = build::development;
  return config;
}

// ---- the engine ----

namespace {

class EngineLockHold final : public UpdateHost::EngineHold {
 public:
  explicit EngineLockHold(Guarded<EngineInner>::Lock lock) : lock_(std::move(lock)) {}
  bool syncing() override { return lock_->syncing; }

 private:
  Guarded<EngineInner>::Lock lock_;
};

}  // namespace

std::unique_ptr<UpdateHost::EngineHold> EngineUpdateHost::hold_engine() {
  return std::make_unique<EngineLockHold>(engine_->inner().lock());
}

bool EngineUpdateHost::auto_update() { return engine_->inner().lock()->settings.autoUpdate; }

void EngineUpdateHost::set_update_ready(std::optional<std::string> version) {
  engine_->inner().lock()->update_ready = std::move(version);
}

std::optional<std::filesystem::path> EngineUpdateHost::current_install_folder() {
  auto install = engine_->current_install();
  if (!install) return std::nullopt;
  return std::move(install->path);
}

bool EngineUpdateHost::linked() { return engine_->token().has_value(); }

Status EngineUpdateHost::status() { return engine_->status(); }

void EngineUpdateHost::update_tray(const Status& status) { engine_->update_tray(status); }

void EngineUpdateHost::log(std::string_view line) { engine_->log().write(line); }

std::filesystem::path EngineUpdateHost::data_folder() { return engine_->data_folder(); }

SystemUpdater::SystemUpdater(std::shared_ptr<Engine> engine, UpdateClientConfig config, std::filesystem::path program,
                             std::unique_ptr<platform::Notifier> notifier_in)
    : host(engine),
      source(std::move(config), std::move(program)),
      notifier(std::move(notifier_in)),
      env{host,
          engine->shell(),
          source,
          notifier.get(),
          [engine] { return engine->wall_now(); },
          [](std::int64_t seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }} {}

std::unique_ptr<SystemUpdater> make_system_updater(std::shared_ptr<Engine> engine, std::filesystem::path program) {
  auto notifier = platform::system_notifier(std::string(build::identifier), std::string(build::product_name),
                                            engine->data_folder());
  return std::make_unique<SystemUpdater>(std::move(engine), build_update_client_config(), std::move(program),
                                         std::move(notifier));
}

// ---- schedule and decisions ----

UpdateLoopState start_update_loop(std::int64_t now, const UpdateTiming& timing) {
  return UpdateLoopState{.first = true, .first_due = add_saturating(now, timing.first_check), .last_check = 0};
}

UpdateLoopStep next_update_step(const UpdateLoopState& state, bool pending, bool auto_update, std::int64_t now,
                                const UpdateTiming& timing) {
  using Kind = UpdateLoopStep::Kind;
  if (pending) return {Kind::Install, timing.install_retry};
  if (!auto_update) return {Kind::Sleep, timing.idle_poll};
  const std::int64_t due = state.first ? state.first_due : add_saturating(state.last_check, timing.period);
  if (now >= due) return {Kind::Check, 0};
  const std::int64_t wait = add_saturating(due, now == kMin ? kMax : -now);
  return {Kind::Sleep, std::min(std::max<std::int64_t>(wait, 1), timing.idle_poll)};
}

bool install_due(bool syncing, bool install_now, std::int64_t now, std::uint64_t found_at, bool window_visible,
                 const UpdateTiming& timing) {
  if (syncing) return false;
  if (install_now) return true;
  if (window_visible || now < 0) return false;
  const auto n = static_cast<std::uint64_t>(now);
  return n >= found_at && n - found_at >= static_cast<std::uint64_t>(timing.auto_install_age);
}

// ---- the restart marker ----

void write_restart_marker(const std::filesystem::path& data_folder, std::int64_t now) {
  (void)write_file_plain(data_folder / restart_marker_name, std::to_string(now));
}

void remove_restart_marker(const std::filesystem::path& data_folder) {
  std::error_code ec;
  std::filesystem::remove(data_folder / restart_marker_name, ec);
}

bool restart_marker_honoured(std::string_view text, std::int64_t now, const UpdateTiming& timing) {
  text = trim_white_space(text);
  std::string_view digits = text;
  const bool negative = digits.starts_with('-');
  if (negative || digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return false;
  // from_chars takes the minus sign but not the plus; the digits alone are checked above.
  const std::string_view number = negative ? text.substr(text.size() - digits.size() - 1) : digits;
  std::int64_t t = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), t);
  if (ec != std::errc() || end != number.data() + number.size()) return false;
  // t <= now + ahead and now - t <= max age, each side saturated instead of overflowing.
  const bool not_too_far_ahead = t <= add_saturating(now, timing.marker_max_ahead);
  const bool not_too_old = now <= add_saturating(t, timing.marker_max_age);
  return not_too_far_ahead && not_too_old;
}

bool take_restart_marker(const std::filesystem::path& data_folder, std::int64_t now, const UpdateTiming& timing) {
  const auto path = data_folder / restart_marker_name;
  auto text = platform::read_whole_file(path, 4096);
  remove_restart_marker(data_folder);
  return text && text->size() <= 4096 && restart_marker_honoured(*text, now, timing);
}

UpdateNotice update_notice_texts(std::string_view language, std::string_view version) {
  const std::string v(version);
  if (language == "es") {
    return {"Versión " + v + " de Quill Haven lista", "Pulsa aquí para instalarla ahora.",
            "Si no, se instalará sola mañana.", "Instalar ahora"};
  }
  return {"Quill Haven " + v + " is ready", "Click here to install it now.",
          "Otherwise it will install itself tomorrow.", "Install now"};
}

namespace updater {

std::optional<std::string> key_problem(std::string_view public_key) {
  if (trim_white_space(public_key).empty()) return "no_key";
  return std::nullopt;
}

std::string no_key_log_line() {
  return "actualizaciones: sin clave pública en " + std::string(build::update_key_setting) + ", no se buscan";
}

// ---- the thread ----

void run_update_step(UpdaterEnv& env, Updates& updates, UpdateLoopState& state) {
  const bool pending = updates.pending_update.lock()->has_value();
  const bool auto_update = !pending && env.host.auto_update();
  const UpdateLoopStep step = next_update_step(state, pending, auto_update, env.now(), env.timing);
  switch (step.kind) {
    case UpdateLoopStep::Kind::Install:
      install(env, updates);
      env.sleep(step.sleep_seconds);
      break;
    case UpdateLoopStep::Kind::Check:
      (void)check(env, updates, false);
      state.last_check = env.now();
      state.first = false;
      break;
    case UpdateLoopStep::Kind::Sleep:
      env.sleep(step.sleep_seconds);
      break;
  }
}

void update_loop(UpdaterEnv& env, Updates& updates) {
  UpdateLoopState state = start_update_loop(env.now(), env.timing);
  for (;;) run_update_step(env, updates, state);
}

std::expected<void, std::string> start_update_thread(UpdaterEnv& env, Updates& updates) {
  try {
    std::thread([&env, &updates] { update_loop(env, updates); }).detach();
    return {};
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// ---- check ----

std::expected<std::optional<PendingUpdate>, std::string> check_and_download_update(UpdaterEnv& env,
                                                                                   std::string_view usage_value) {
  auto offered = env.source.check(usage_value);
  if (!offered) return std::unexpected(std::move(offered.error()));
  if (!*offered) return std::nullopt;
  env.host.log("actualizaciones: versión " + (*offered)->version + " disponible, descargando");
  auto bytes = env.source.download(**offered);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return PendingUpdate{std::move(**offered), std::move(*bytes), unsigned_now(env.now())};
}

std::expected<std::optional<std::string>, std::string> check(UpdaterEnv& env, Updates& updates, bool manual) {
  auto check_lock = updates.check_lock.lock();
  {
    auto pending = updates.pending_update.lock();
    if (*pending) return (*pending)->update.version;
  }
  const auto folder = env.host.current_install_folder();
  const bool linked = env.host.linked();
  const std::string usage = usage_value(collect_usage(folder, linked, env.now()));

  auto found = check_and_download_update(env, usage);
  if (!found) {
    env.host.log("actualizaciones: no se ha podido buscar o descargar: " + found.error());
    return std::unexpected(std::move(found.error()));
  }
  if (!*found) return std::nullopt;

  const std::string version = (*found)->update.version;
  env.host.log("actualizaciones: versión " + version + " descargada");
  *updates.pending_update.lock() = std::move(**found);
  env.host.set_update_ready(version);
  announce(env);
  if (!manual) show_notification(env, updates, version);
  return version;
}

// ---- install ----

void install(UpdaterEnv& env, Updates& updates) {
  if (!updates.pending_update.lock()->has_value()) return;
  // Asked before the engine's mutex is taken: the window lives on the UI thread, which may be waiting for it.
  const bool visible = env.shell.main_window_visible();
  std::uint64_t found_at = 0;
  {
    auto pending = updates.pending_update.lock();
    found_at = *pending ? (*pending)->found_at : unsigned_now(env.now());
  }

  auto hold = env.host.hold_engine();
  const bool syncing = hold->syncing();
  const bool asked = updates.install_now.load();
  const std::int64_t now = env.now();
  if (!install_due(syncing, asked, now, found_at, visible, env.timing)) return;

  std::optional<PendingUpdate> taken;
  {
    auto pending = updates.pending_update.lock();
    taken = std::move(*pending);
    pending->reset();
  }
  if (!taken) return;

  env.host.log("actualizaciones: instalando la versión " + taken->update.version);
  const auto data_folder = env.host.data_folder();
  if (!visible) write_restart_marker(data_folder, now);

  bool released = false;
  auto installed = env.source.install(taken->update, taken->bytes, [&env, &released] {
    env.shell.release_instance_lock();
    released = true;
  });
  if (installed) {
    hold.reset();
    // The new version is running and holds the lock by now; this one steps aside.
    env.shell.exit_program(0);
    return;
  }
  // The new version did not start and the old program is back in place: this one runs on and needs its
  // lock again.
  if (released) env.shell.retake_instance_lock();
  hold.reset();
  remove_restart_marker(data_folder);
  env.host.log("actualizaciones: no se ha podido instalar: " + installed.error());
  updates.install_now.store(false);
  env.host.set_update_ready(std::nullopt);
  announce(env);
}

void on_update_notification_activated(UpdaterEnv& env, Updates& updates) {
  env.host.log("actualizaciones: pulsada la notificación");
  updates.install_now.exchange(true);
  install(env, updates);
}

}  // namespace updater

}  // namespace qh
