/*
 * Checks how a Status is turned into a tray look: one of three states, a tooltip and the menu
 * language. The first test fixes which state wins, the second the texts for each state and
 * language. The last one goes through the engine and reads what the fake shell recorded.
 */
#include <gtest/gtest.h>

#include "engine_fixture.hpp"
#include "tray.hpp"

namespace qh {
namespace {

// Being linked is the base for the other cases, since a default Status already needs attention.
Status linked_status() {
  Status s;
  s.linked = true;
  return s;
}

// The order shown by the cases is: syncing first, then anything that needs attention, then up to
// date. Scan and gold-book errors alone do not raise attention.
TEST(TrayState, ChoiceAmongTheThreeStates) {
  const auto with_last = [](auto change) {
    Status s = linked_status();
    s.last = LastSync{};
    change(*s.last);
    return s;
  };
  const auto account = [](auto change) {
    AccountStatus a;
    a.name = "_retail_/ACC";
    change(a);
    return a;
  };
  // In the account error case the failing account comes second, after a clean one, so a check of
  // the first account alone would not pass.
  const struct {
    const char* label;
    Status status;
    TrayState want;
  } cases[] = {
      {"linked, no sync yet", linked_status(), TrayState::UpToDate},
      {"unlinked before any sync", Status{}, TrayState::NeedsAttention},
      {"needs the addon", [] { Status s = linked_status(); s.needsAddon = true; return s; }(),
       TrayState::NeedsAttention},
      {"clean last sync", with_last([](LastSync&) {}), TrayState::UpToDate},
      {"last sync with a problem", with_last([](LastSync& l) { l.problem = SyncProblem::NeedsLink{}; }),
       TrayState::NeedsAttention},
      {"an account error",
       with_last([&](LastSync& l) { l.accounts = {account([](AccountStatus&) {}), account([](AccountStatus& a) {
                                                    a.error = "no se puede leer";
                                                  })}; }),
       TrayState::NeedsAttention},
      {"only a scan error", with_last([&](LastSync& l) {
         l.accounts = {account([](AccountStatus& a) { a.scansError = "x"; })};
       }),
       TrayState::UpToDate},
      {"only a gold-book error", with_last([&](LastSync& l) {
         l.accounts = {account([](AccountStatus& a) { a.goldError = "x"; })};
       }),
       TrayState::UpToDate},
      {"syncing wins over a problem", [&] {
         Status s = with_last([](LastSync& l) { l.problem = SyncProblem::Offline{"x"}; });
         s.syncing = true;
         return s;
       }(),
       TrayState::Syncing},
      {"syncing wins over unlinked", [] { Status s; s.syncing = true; return s; }(), TrayState::Syncing},
  };
  for (const auto& c : cases) EXPECT_EQ(tray_state(c.status), c.want) << c.label;
}

TEST(TrayLook, TooltipsAndMenuLanguage) {
  const struct {
    TrayState state;
    std::string language;
    const char* tooltip;
    bool spanish;
  } cases[] = {
      {TrayState::UpToDate, "en", "Quill Haven: up to date", false},
      {TrayState::UpToDate, "es", "Quill Haven: al d\u00eda", true},
      {TrayState::NeedsAttention, "en", "Quill Haven: needs attention", false},
      {TrayState::NeedsAttention, "es", "Quill Haven: hay algo que revisar", true},
      {TrayState::Syncing, "en", "Quill Haven: syncing\u2026", false},
      {TrayState::Syncing, "es", "Quill Haven: sincronizando\u2026", true},
      // Only the exact two bytes "es" give Spanish.
      {TrayState::UpToDate, "ES", "Quill Haven: up to date", false},
      {TrayState::UpToDate, "es-ES", "Quill Haven: up to date", false},
      {TrayState::UpToDate, "", "Quill Haven: up to date", false},
  };
  // Each state is reached through the fields that cause it, so this also runs the choice of state
  // and not only the texts.
  for (const auto& c : cases) {
    Status s = linked_status();
    s.language = c.language;
    if (c.state == TrayState::NeedsAttention) s.needsAddon = true;
    if (c.state == TrayState::Syncing) s.syncing = true;
    EXPECT_EQ(tray_look(s), (TrayLook{c.state, c.tooltip, c.spanish})) << c.language << " " << c.tooltip;
  }
  EXPECT_TRUE(tray_tooltip(TrayState::Syncing, false).ends_with("g\xE2\x80\xA6"));
}

class EngineTray : public test::EngineFixture {};

TEST_F(EngineTray, UpdateTrayHandsTheLookToTheShell) {
  start();
  Status s = linked_status();
  s.language = "es";
  s.syncing = true;
  engine_->update_tray(s);
  // The list must hold exactly one look, so a second call to the shell would fail here too.
  EXPECT_EQ(shell_->looks(), (std::vector<TrayLook>{{TrayState::Syncing, "Quill Haven: sincronizando\u2026", true}}));
  // Updating the tray must not send the status out as well.
  EXPECT_EQ(shell_->count("emit_status"), 0u);
}

}  // namespace
}  // namespace qh
