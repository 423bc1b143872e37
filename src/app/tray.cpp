/*
 * Reduces a status record to what the tray draws. tray_look works out the state and the language
 * first, since the tooltip depends on both.
 */
#include "tray.hpp"

#include <algorithm>

namespace qh {

TrayState tray_state(const Status& status) {
  // Returns before the other checks, so even an unlinked PC shows Syncing while a sync runs.
  if (status.syncing) return TrayState::Syncing;
  bool attention = !status.linked || status.needsAddon;
  // Without a last sync only the link and the addon count; with one, a single failing account is
  // enough.
  if (status.last) {
    const auto& accounts = status.last->accounts;
    attention = attention || status.last->problem.has_value() ||
                std::any_of(accounts.begin(), accounts.end(), [](const AccountStatus& a) { return a.error.has_value(); });
  }
  return attention ? TrayState::NeedsAttention : TrayState::UpToDate;
}

bool tray_spanish(std::string_view language) { return language == "es"; }

std::string_view tray_tooltip(TrayState state, bool spanish) {
  switch (state) {
    case TrayState::UpToDate:
      return spanish ? "Quill Haven: al día" : "Quill Haven: up to date";
    case TrayState::NeedsAttention:
      return spanish ? "Quill Haven: hay algo que revisar" : "Quill Haven: needs attention";
    case TrayState::Syncing:
      return spanish ? "Quill Haven: sincronizando\u2026" : "Quill Haven: syncing\u2026";
  }
  // Reached only by a value outside the enum.
  return {};
}

TrayLook tray_look(const Status& status) {
  const TrayState state = tray_state(status);
  const bool spanish = tray_spanish(status.language);
  return TrayLook{state, std::string(tray_tooltip(state, spanish)), spanish};
}

}  // namespace qh
