/*
 * Tests the update cycle against fakes and a clock that moves only when told to, so hours pass at
 * once. The pure decisions (next step, install due, restart marker) are tested as tables of cases
 * with their limits. The cycle itself runs through World: a check asks the source, stores the
 * package as the pending update and announces it, and an install takes that update, starts it and
 * ends the program. The fakes write to one shared journal, which is how the order of calls across
 * host, shell and source is checked.
 */
#include "updater.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "scratch_dir.hpp"
#include "updater_fakes.hpp"

namespace qh {
namespace {

using testing::read_text;
using testing::ScratchDir;
using testing::write_text;
using updater_test::FakeHost;
using updater_test::FakeShell;
using updater_test::FakeSource;
using updater_test::Journal;
using Kind = UpdateLoopStep::Kind;

constexpr std::int64_t kT0 = 1'700'000'000;

// A fake clock that sleeping moves forward.
struct World {
  // The order of the members matters: each is built from those above it. The environment refers to
  // its siblings and its lambdas capture this, so a World must stay where it was made.
  ScratchDir data;
  Journal journal;
  FakeHost host{journal, data.path()};
  FakeShell shell{journal, host};
  FakeSource source{journal};
  // Atomic because the concurrent tests read it from several threads.
  std::atomic<std::int64_t> clock{kT0};
  UpdaterEnv env{host, shell, source, nullptr, [this] { return clock.load(); }, [this](std::int64_t s) { clock += s; }};
  Updates updates;

  // Puts an update in place without a check, so nothing is announced and update_ready stays unset
  // unless the test sets it.
  void pend(std::string version, std::uint64_t found_at) {
    *updates.pending_update.lock() = PendingUpdate{UpdateOffer{version, "https://x/pkg", "sig"}, "bytes", found_at};
  }
};

TEST(UpdateSchedule, NextStep) {
  const UpdateLoopState fresh = start_update_loop(kT0);
  EXPECT_EQ(fresh.first_due, kT0 + 60);
  EXPECT_EQ(start_update_loop(0).first_due, 60);  // clock unreadable
  // With the first check done, first_due no longer counts and the hour runs from last_check.
  const UpdateLoopState later{.first = false, .first_due = kT0 + 60, .last_check = kT0 + 100};
  struct Case {
    const char* name;
    UpdateLoopState state;
    bool pending;
    bool auto_update;
    std::int64_t now;
    UpdateLoopStep step;
  };
  // A waiting update comes first, then the setting, then the time. Sleeps are capped at 60 s so
  // that a changed setting is noticed soon: at kT0 + 45 the first check is 15 s away and the loop
  // sleeps 15. With the clock back at 0 the check seems decades away, yet it sleeps only 60. The
  // last two rows would overflow a plain signed subtraction.
  const Case cases[] = {
      {"pending: install, retry in 30 s", fresh, true, true, kT0, {Kind::Install, 30}},
      {"pending wins over autoUpdate off", fresh, true, false, kT0, {Kind::Install, 30}},
      {"autoUpdate off: look again in 60 s", fresh, false, false, kT0 + 1000, {Kind::Sleep, 60}},
      {"before the first check", fresh, false, true, kT0, {Kind::Sleep, 60}},
      {"close to the first check", fresh, false, true, kT0 + 45, {Kind::Sleep, 15}},
      {"first check due", fresh, false, true, kT0 + 60, {Kind::Check, 0}},
      {"first check overdue", fresh, false, true, kT0 + 9999, {Kind::Check, 0}},
      {"an hour after the last", later, false, true, kT0 + 100 + 3599, {Kind::Sleep, 1}},
      {"next hourly check", later, false, true, kT0 + 100 + 3600, {Kind::Check, 0}},
      {"clock went back", later, false, true, 0, {Kind::Sleep, 60}},
      {"clock at its end", later, false, true, INT64_MAX, {Kind::Check, 0}},
      {"clock at its start", later, false, true, INT64_MIN, {Kind::Sleep, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(next_update_step(c.state, c.pending, c.auto_update, c.now), c.step);
  }
}

// The whole loop over a fake clock: when checks and install attempts happen.
TEST(UpdateSchedule, LoopOverAFakeClock) {
  {
    SCOPED_TRACE("autoUpdate on at start: 60 s, then 3600 s after each check ended");
    World w;
    std::vector<std::int64_t> checks;
    // The hook moves the clock by 5 s after noting the time, which tells an hour after the check's
    // end from an hour after its start.
    w.source.on_check = [&] {
      checks.push_back(w.clock - kT0);
      w.clock += 5;  // a check takes a while
    };
    UpdateLoopState state = start_update_loop(w.clock, w.env.timing);
    while (w.clock < kT0 + 3 * 3600) updater::run_update_step(w.env, w.updates, state);
    // The checks fall at 60, 3665 and 7270 s. The fourth would be due at 10875 s, after the loop
    // stops at 10800.
    EXPECT_EQ(checks, (std::vector<std::int64_t>{60, 60 + 5 + 3600, 60 + 2 * (5 + 3600)}));
  }
  {
    SCOPED_TRACE("autoUpdate turned on ten minutes after start: a check within 60 s");
    World w;
    // While it is off the loop only sleeps 60 s at a time, and the time of the first check passes
    // without one.
    w.host.auto_update_flag = false;
    std::vector<std::int64_t> checks;
    w.source.on_check = [&] { checks.push_back(w.clock - kT0); };
    UpdateLoopState state = start_update_loop(w.clock, w.env.timing);
    while (w.clock < kT0 + 600) updater::run_update_step(w.env, w.updates, state);
    EXPECT_TRUE(checks.empty());
    w.host.auto_update_flag = true;
    while (checks.empty()) updater::run_update_step(w.env, w.updates, state);
    // The first check is long overdue by now, so it comes as soon as the loop looks at the setting
    // again, at most one sleep later.
    EXPECT_GE(checks[0], 600);
    EXPECT_LE(checks[0], 660);
  }
  {
    SCOPED_TRACE("an update waiting: no checks, an install attempt every 30 s");
    World w;
    w.shell.visible = true;  // so that the attempts do not install
    w.pend("0.2.0", kT0);
    std::vector<std::int64_t> attempts;
    w.source.on_check = [&] { ADD_FAILURE() << "checked while an update waits"; };
    UpdateLoopState state = start_update_loop(w.clock, w.env.timing);
    for (int i = 0; i < 4; ++i) {
      // Noted before the step, because the step itself sleeps 30 s after the attempt.
      attempts.push_back(w.clock - kT0);
      updater::run_update_step(w.env, w.updates, state);
    }
    EXPECT_EQ(attempts, (std::vector<std::int64_t>{0, 30, 60, 90}));
    EXPECT_EQ(w.journal.count("install 0.2.0 (bytes)"), 0u);
  }
}

// A sync blocks everything, even a request. Otherwise a request is enough by itself, and without
// one the update must be a full day old and the window hidden.
TEST(UpdateInstall, Decision) {
  struct Case {
    const char* name;
    bool syncing;
    bool asked;
    std::int64_t now;
    std::uint64_t found_at;
    bool visible;
    bool due;
  };
  // The time found is unsigned and the clock is signed, so the cases cover both ends of each type.
  const std::uint64_t t = kT0;
  // The day is complete at 86400 s, not at 86399. An update found 100 s in the future would get a
  // huge age if the unsigned difference wrapped, and a clock of -5 would do the same if it were
  // simply converted; neither may install. A clock of 0 means the time could not be read.
  const Case cases[] = {
      {"asked", false, true, kT0, t, true, true},
      {"asked during a sync", true, true, kT0, t, false, false},
      {"a day old, window hidden", false, false, kT0 + 86400, t, false, true},
      {"a day old during a sync", true, false, kT0 + 86400, t, false, false},
      {"a day old, window shown", false, false, kT0 + 86400, t, true, false},
      {"almost a day old", false, false, kT0 + 86399, t, false, false},
      {"found in the future", false, false, kT0, t + 100, false, false},
      {"clock unreadable", false, false, 0, t, false, false},
      {"found at 0, clock far on", false, false, INT64_MAX, 0, false, true},
      {"found at the end of time", false, false, INT64_MAX, UINT64_MAX, false, false},
      {"negative clock", false, false, -5, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(install_due(c.syncing, c.asked, c.now, c.found_at, c.visible), c.due);
  }
}

// A marker counts from 600 s in the past to 60 s in the future, both ends included.
TEST(RestartMarker, WhenItIsHonoured) {
  struct Case {
    std::string text;
    std::int64_t now;
    bool honoured;
  };
  const std::int64_t now = kT0;
  // Whitespace around the number and one leading plus are accepted; whitespace inside it, a second
  // sign or other characters are not. A number beyond 64 bits is refused, not cut down. The rows
  // at the ends of the range check that neither the limits nor the age overflow: the largest
  // marker is honoured at INT64_MAX - 60, but not one second earlier.
  const Case cases[] = {
      {std::to_string(now - 600), now, true},
      {std::to_string(now - 601), now, false},
      {std::to_string(now + 60), now, true},
      {std::to_string(now + 61), now, false},
      {std::to_string(now), now, true},
      {" \n" + std::to_string(now) + "\t\n", now, true},
      {"+" + std::to_string(now), now, true},
      {"", now, false},
      {"   ", now, false},
      {"-", now, false},
      {"+", now, false},
      {"12ab", now, false},
      {"abc", now, false},
      {"1.5", now, false},
      {"--5", now, false},
      {"+-5", now, false},
      {"1 2", now, false},
      {"99999999999999999999", now, false},  // beyond 64 bits
      {"9223372036854775807", INT64_MAX, true},
      {"9223372036854775807", INT64_MAX - 60, true},
      {"9223372036854775807", INT64_MAX - 61, false},
      {"-9223372036854775808", INT64_MIN, true},
      {"-9223372036854775808", INT64_MIN + 600, true},
      {"-9223372036854775808", INT64_MIN + 601, false},
      {"-9223372036854775808", INT64_MAX, false},
      {"9223372036854775807", INT64_MIN, false},
      {"-1", 0, true},
      {"0", 0, true},
  };
  for (const auto& c : cases) {
    // The quotes make blank and empty texts visible in a failure message.
    SCOPED_TRACE("\"" + c.text + "\" at " + std::to_string(c.now));
    EXPECT_EQ(restart_marker_honoured(c.text, c.now), c.honoured);
  }
}

TEST(RestartMarker, TakenAtStartWhateverItHolds) {
  ScratchDir data;
  const auto marker = data / "restart-minimized";
  // Writes the bare number of seconds, with no newline after it.
  write_restart_marker(data.path(), kT0);
  EXPECT_EQ(read_text(marker), "1700000000");
  // Exactly 600 s old is still in time. Taking the marker also deletes it, so it serves for one
  // start only.
  EXPECT_TRUE(take_restart_marker(data.path(), kT0 + 600));
  EXPECT_FALSE(std::filesystem::exists(marker));

  // A clock before 1970 is written with its sign.
  write_restart_marker(data.path(), -42);
  EXPECT_EQ(read_text(marker), "-42");

  // Too old by one second, unreadable and empty: each gives false, and the file is removed all the
  // same, so a bad marker does not stay for later starts.
  for (const char* text : {"1700000000", "junk", ""}) {
    write_text(marker, text);
    EXPECT_FALSE(take_restart_marker(data.path(), kT0 + 601));
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  EXPECT_FALSE(take_restart_marker(data.path(), kT0));  // none there
}

// Only the exact code "es" gives Spanish. Other spellings of it, an empty code and unknown
// languages fall back to English.
TEST(UpdateNoticeTexts, ByLanguage) {
  const UpdateNotice es{"Versión 0.2.0 de Quill Haven lista", "Pulsa aquí para instalarla ahora.",
                        "Si no, se instalará sola mañana.", "Instalar ahora"};
  const UpdateNotice en{"Quill Haven 0.2.0 is ready", "Click here to install it now.",
                        "Otherwise it will install itself tomorrow.", "Install now"};
  EXPECT_EQ(update_notice_texts("es", "0.2.0"), es);
  for (const char* other : {"en", "ES", "es-ES", "es_ES", "", "fr"}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(update_notice_texts(other, "0.2.0"), en);
  }
}

// Blank text counts as no key. Whether the key can be used is not judged here, so "RWQ..." passes.
TEST(UpdateKey, Problem) {
  EXPECT_EQ(updater::key_problem(""), "no_key");
  EXPECT_EQ(updater::key_problem(" \t\n"), "no_key");
  EXPECT_EQ(updater::key_problem("RWQ..."), std::nullopt);
  EXPECT_EQ(updater::no_key_log_line(),
            "actualizaciones: sin clave pública en CMakeCache.txt (QH_UPDATE_PUBKEY), no se buscan");
}

TEST(UpdateCheck, NothingOfferedOrAFailure) {
  World w;
  auto none = updater::check(w.env, w.updates, true);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, std::nullopt);
  // Finding nothing is a success without a version and leaves no line in the log.
  EXPECT_TRUE(w.host.log_lines().empty());
  EXPECT_EQ(w.journal.all(), (std::vector<std::string>{"check v=1;wa=0;f7=0;ft=0;ln=0;s7=0;ca=0;gb=0"}));

  // Changes ln=0 to ln=1 in the next request, which shows that the usage summary is built anew for
  // each check.
  w.host.is_linked = true;
  w.source.check_error = "el servidor de actualizaciones ha respondido 503";
  auto failed = updater::check(w.env, w.updates, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "el servidor de actualizaciones ha respondido 503");
  EXPECT_EQ(w.host.log_lines(),
            (std::vector<std::string>{"actualizaciones: no se ha podido buscar o descargar: el servidor de "
                                      "actualizaciones ha respondido 503"}));
  EXPECT_EQ(w.journal.all().back(), "check v=1;wa=0;f7=0;ft=0;ln=1;s7=0;ca=0;gb=0");

  // The fake returns check_error before it looks at the offer, so it has to be cleared for the
  // download to be reached.
  w.source.check_error.reset();
  w.source.offer = UpdateOffer{"0.2.0", "u", "s"};
  w.source.download_error = "el paquete no coincide con su firma";
  auto refused = updater::check(w.env, w.updates, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(w.host.log_lines().back(),
            "actualizaciones: no se ha podido buscar o descargar: el paquete no coincide con su firma");
  // The update becomes pending and is announced only after its download succeeded.
  EXPECT_FALSE(w.updates.pending_update.lock()->has_value());
  EXPECT_EQ(w.host.update_ready, std::nullopt);
}

TEST(UpdateCheck, FoundUpdateBecomesPending) {
  World w;
  w.host.language = "es";
  w.source.offer = UpdateOffer{"0.2.0", "u", "s"};
  // Moved away from the start time, so found_at can be seen to come from the clock at the check.
  w.clock = kT0 + 7;
  auto found = updater::check(w.env, w.updates, false);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "0.2.0");
  {
    // The lock lasts until the end of this block. The check further down takes it too and would
    // wait forever if it were still held.
    auto pending = w.updates.pending_update.lock();
    ASSERT_TRUE(pending->has_value());
    EXPECT_EQ((*pending)->bytes, "package of 0.2.0");
    EXPECT_EQ((*pending)->found_at, static_cast<std::uint64_t>(kT0 + 7));
  }
  EXPECT_EQ(w.host.update_ready, "0.2.0");
  // The source is asked first, then the package is fetched, and only then do the tray and the
  // window hear of the new version.
  const auto events = w.journal.all();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[1], "download 0.2.0");
  EXPECT_EQ(events[2], "tray updateReady=0.2.0");
  EXPECT_NE(events[3].find("\"updateReady\":\"0.2.0\""), std::string::npos) << events[3];
  // No notification service: logged, and the update stays pending.
  EXPECT_EQ(w.host.log_lines(),
            (std::vector<std::string>{"actualizaciones: versión 0.2.0 disponible, descargando",
                                      "actualizaciones: versión 0.2.0 descargada",
                                      "actualizaciones: no se ha podido enseñar la notificación: no hay servicio de "
                                      "notificaciones"}));

  // While it waits, a manual check answers at once: no request, no log line.
  const auto before = w.journal.all().size();
  const auto logs = w.host.log_lines().size();
  auto again = updater::check(w.env, w.updates, true);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "0.2.0");
  EXPECT_EQ(w.journal.all().size(), before);
  EXPECT_EQ(w.host.log_lines().size(), logs);
}

// Keeps both callbacks, so a test can play the user's click or a late failure whenever it likes.
struct RecordingNotifier final : platform::Notifier {
  std::vector<platform::Notification> shown;
  std::function<void()> activate;
  std::function<void(const std::string&)> fail;
  std::optional<std::string> error;
  std::expected<void, std::string> show(const platform::Notification& n, std::function<void()> on_activate,
                                        std::function<void(const std::string&)> on_failed) override {
    // Refuses at once and keeps nothing, unlike fail, which reports a problem after show had
    // succeeded.
    if (error) return std::unexpected(*error);
    shown.push_back(n);
    activate = std::move(on_activate);
    fail = std::move(on_failed);
    return {};
  }
};

TEST(UpdateCheck, NotificationOnlyForAutomaticChecks) {
  World w;
  RecordingNotifier notifier;
  w.env.notifier = &notifier;
  w.source.offer = UpdateOffer{"0.2.0", "u", "s"};
  // The caller of a manual check gets the version as the answer, so no notification is shown.
  ASSERT_TRUE(updater::check(w.env, w.updates, true));
  EXPECT_TRUE(notifier.shown.empty());

  // With the update still waiting, the next check would return early and never reach the notifier.
  w.updates.pending_update.lock()->reset();
  ASSERT_TRUE(updater::check(w.env, w.updates, false));
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].title, "Quill Haven 0.2.0 is ready");
  EXPECT_EQ(notifier.shown[0].action_label, "Install now");
  EXPECT_EQ(notifier.shown[0].action_argument, "install");
  EXPECT_EQ(w.host.log_lines().back(), "actualizaciones: notificación de la versión 0.2.0");

  // The click installs at once, whatever the window and the update's age.
  w.shell.visible = true;
  // Runs the whole install on this thread, so its effects can be checked right after it returns.
  notifier.activate();
  EXPECT_EQ(w.journal.count("install 0.2.0 (package of 0.2.0)"), 1u);
  EXPECT_EQ(w.journal.all().back(), "exit 0");
  const auto logs = w.host.log_lines();
  EXPECT_EQ(logs[logs.size() - 2], "actualizaciones: pulsada la notificación");
  EXPECT_EQ(logs.back(), "actualizaciones: instalando la versión 0.2.0");

  notifier.error = "boom";
  w.updates.pending_update.lock()->reset();
  ASSERT_TRUE(updater::check(w.env, w.updates, false));
  EXPECT_EQ(w.host.log_lines().back(), "actualizaciones: no se ha podido enseñar la notificación: boom");
  // A notification that can't be shown does not cost the update: it still waits to be installed.
  EXPECT_TRUE(w.updates.pending_update.lock()->has_value());
}

// Here show succeeds and the failure comes later through the callback, so the log first says the
// notification was shown and then gets a second line that it was not.
TEST(UpdateCheck, NotificationTheSystemDropsLaterIsLoggedAsNotShown) {
  World w;
  RecordingNotifier notifier;
  w.env.notifier = &notifier;
  w.source.offer = UpdateOffer{"0.2.0", "u", "s"};
  ASSERT_TRUE(updater::check(w.env, w.updates, false));
  EXPECT_EQ(w.host.log_lines().back(), "actualizaciones: notificación de la versión 0.2.0");

  // Calling an empty std::function would throw, so the test stops here if no callback was handed
  // over.
  ASSERT_TRUE(notifier.fail);
  notifier.fail("las notificaciones están desactivadas");
  EXPECT_EQ(w.host.log_lines().back(),
            "actualizaciones: no se ha podido enseñar la notificación: las notificaciones están desactivadas");
  EXPECT_TRUE(w.updates.pending_update.lock()->has_value()) << "it installs by the day rule or on request";
  EXPECT_EQ(w.host.update_ready, "0.2.0");
}

TEST(UpdateInstall, WaitsForItsMoment) {
  World w;
  const auto marker = w.data / "restart-minimized";
  w.pend("0.2.0", kT0);

  // Shown window: not even a day later.
  w.shell.visible = true;
  // Two days is well past the day rule, so the shown window is all that holds the install back.
  w.clock = kT0 + 2 * 86400;
  updater::install(w.env, w.updates);
  EXPECT_EQ(w.journal.count("install 0.2.0 (bytes)"), 0u);

  // Asked for during a sync: nothing yet, and the request stays.
  w.updates.install_now = true;
  w.host.syncing_flag = true;
  updater::install(w.env, w.updates);
  EXPECT_EQ(w.journal.count("install 0.2.0 (bytes)"), 0u);
  EXPECT_TRUE(w.updates.install_now);
  EXPECT_TRUE(w.updates.pending_update.lock()->has_value());

  // Hidden window, sync over: installs with the marker written, the lock released before the start and
  // the program ended after the engine's mutex was let go.
  w.host.syncing_flag = false;
  // Without the request, the install below rests on the update's age and the hidden window alone.
  w.updates.install_now = false;
  w.shell.visible = false;
  updater::install(w.env, w.updates);
  // The marker holds the time of the install, not the time the update was found, as its age is
  // judged at the next start.
  EXPECT_EQ(read_text(marker), std::to_string(kT0 + 2 * 86400));
  const auto events = w.journal.all();
  // Stops the test before end() - 4 could point in front of the first event.
  ASSERT_GE(events.size(), 4u);
  // The lock is let go before the start, so the new version can take it while this program is
  // still ending. The plain "exit 0" also shows that the engine was no longer held.
  EXPECT_EQ(std::vector<std::string>(events.end() - 4, events.end()),
            (std::vector<std::string>{"install 0.2.0 (bytes)", "release lock", "started 0.2.0", "exit 0"}));
  // The visibility must be asked for before the engine is held: the UI thread that answers may be
  // waiting for the engine itself.
  EXPECT_EQ(w.journal.count("window asked with the engine held"), 0u);
  EXPECT_FALSE(w.updates.pending_update.lock()->has_value());

  // Nothing pending: nothing happens.
  updater::install(w.env, w.updates);
  EXPECT_EQ(w.journal.count("install 0.2.0 (bytes)"), 1u);
}

// Wherever the install fails, the marker, the request, the announcement and the pending update
// must all be gone, and the program goes on running.
TEST(UpdateInstall, FailureIsUndone) {
  struct Case {
    const char* name;
    bool at_start;  // the lock was let go for the new version, which then did not start
    std::vector<std::string> lock_events;
  };
  // The lock is taken back only if it was let go: a failure before the start touches it not at
  // all.
  const Case cases[] = {
      {"before the start", false, {}},
      {"at the start", true, {"release lock", "retake lock"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    const auto marker = w.data / "restart-minimized";
    w.pend("0.2.0", kT0);
    // Set by hand because pend skips the announcement. Without it, the check that it is cleared
    // would prove nothing.
    w.host.update_ready = "0.2.0";
    w.updates.install_now = true;
    const std::string error = "no se puede escribir en /opt: Permission denied (os error 13)";
    (c.at_start ? w.source.start_error : w.source.install_error) = error;
    updater::install(w.env, w.updates);

    // A marker left behind would make a start within the next ten minutes come up hidden, though
    // no update was installed.
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_FALSE(w.updates.install_now);
    EXPECT_EQ(w.host.update_ready, std::nullopt);
    EXPECT_FALSE(w.updates.pending_update.lock()->has_value());
    EXPECT_EQ(w.host.log_lines().back(), "actualizaciones: no se ha podido instalar: " + error);
    const auto events = w.journal.all();
    // The last two events tell the tray and then the window that no update is ready any more.
    EXPECT_EQ(events[events.size() - 2], "tray updateReady=none");
    EXPECT_NE(events.back().find("\"updateReady\":null"), std::string::npos);
    std::vector<std::string> lock_events;
    for (const auto& e : events) {
      // Matches both "release lock" and "retake lock", so their order is compared as well.
      if (e.ends_with(" lock")) lock_events.push_back(e);
    }
    EXPECT_EQ(lock_events, c.lock_events);
    EXPECT_EQ(w.journal.count("exit 0"), 0u);

    // The next check fetches it again.
    w.source.offer = UpdateOffer{"0.2.0", "u", "s"};
    // Works because the failed update was dropped; if it were still pending, the check would
    // answer without asking the source.
    auto again = updater::check(w.env, w.updates, true);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, "0.2.0");
  }
}

// Whichever thread gets the engine first takes the pending update, and the others then find
// nothing to install. The count would show 2 or 3 if the update were looked at without being
// claimed.
TEST(UpdateInstall, ConcurrentAttemptsInstallOnce) {
  World w;
  w.pend("0.2.0", kT0);
  w.updates.install_now = true;
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.emplace_back([&] { updater::install(w.env, w.updates); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(w.journal.count("install 0.2.0 (bytes)"), 1u);
  EXPECT_EQ(w.journal.count("exit 0"), 1u);
}

// The checks must run one after another: the first downloads, and the later ones find the update
// pending and return its version.
TEST(UpdateCheck, ConcurrentChecksDownloadOnce) {
  World w;
  w.source.offer = UpdateOffer{"0.2.0", "u", "s"};
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes to its own element and the vector needs no
  // lock.
  std::vector<std::optional<std::string>> results(3);
  for (int i = 0; i < 3; ++i) {
    // The index is captured by value, since the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      auto r = updater::check(w.env, w.updates, true);
      if (r) results[i] = *r;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(w.journal.count("download 0.2.0"), 1u);
  // Those that did not download must still report the version, not an empty result.
  for (const auto& r : results) EXPECT_EQ(r, "0.2.0");
}

}  // namespace
}  // namespace qh
