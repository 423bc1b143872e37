/*
 * Decides what has to happen to the entry that starts the program at login and carries it out
 * through an AutostartStore. reconcile_autostart first reads the legacy and current entries, then
 * settles on an AutostartOutcome, and only then deletes and writes; autostart_log_line turns that
 * outcome into text. set_start_at_login is the direct path for the settings switch and does not
 * read the entries. Both open the entries first and return the first error a deletion or write
 * reports, leaving earlier steps done.
 */
#include "autostart.hpp"

namespace qh {

AutostartKeys autostart_keys() {
  return AutostartKeys{
      .run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run",
      .approved = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run",
  };
}

// The emptiness test has to come first, since front() on an empty view is undefined. A first byte
// of 2, as enabled_approval_bytes writes, gives 2 & 1 = 0 and reads as enabled; 3 gives 1 and
// reads as disabled.
bool approval_bytes_disabled(std::string_view data) {
  return !data.empty() && (static_cast<unsigned char>(data.front()) & 1u) != 0;
}

std::string enabled_approval_bytes() {
  std::string bytes(12, '\0');
  bytes[0] = '\x02';
  return bytes;
}

std::optional<RunEntry> read_run_entry(AutostartStore& store, bool approvals_open, std::string_view name) {
  auto command = store.read_command(name);
  if (!command) return std::nullopt;
  // The && keeps the store's rule that approval_disabled is called only with the approvals open;
  // without them an entry counts as enabled.
  return RunEntry{.command = std::move(*command), .disabled = approvals_open && store.approval_disabled(name)};
}

std::vector<LegacyEntry> collect_legacy_entries(AutostartStore& store, bool approvals_open) {
  std::vector<LegacyEntry> found;
  for (std::string_view name : legacy_autostart_names) {
    if (auto entry = read_run_entry(store, approvals_open, name)) {
      found.push_back(LegacyEntry{.name = std::string(name), .entry = std::move(*entry)});
    }
  }
  return found;
}

std::vector<std::string> legacy_entry_names(const std::vector<LegacyEntry>& entries) {
  std::vector<std::string> names;
  names.reserve(entries.size());
  for (const auto& e : entries) names.push_back(e.name);
  return names;
}

std::expected<AutostartOutcome, std::error_code> reconcile_autostart(AutostartStore& store, const AutostartKeys& keys,
                                                                     bool enabled, std::string_view program_path) {
  if (auto opened = store.open_entries(keys.run); !opened) return std::unexpected(opened.error());
  const bool approvals_open = store.open_approvals(keys.approved);

  // Read before the deletions below, because the disabled flag of a legacy entry decides whether a
  // new entry may be created.
  const auto legacy = collect_legacy_entries(store, approvals_open);
  const std::string wanted = store.command_text(program_path, autostart_argument);
  const auto current = read_run_entry(store, approvals_open, autostart_entry_name);

  AutostartOutcome outcome;
  outcome.removed = legacy_entry_names(legacy);
  // With the setting off nothing is marked for writing, and the run only removes legacy entries.
  if (enabled) {
    if (current) {
      // A user-disabled entry stays disabled: only its command is brought up to date.
      if (current->command != wanted) outcome.written = AutostartWrite::Rewritten;
    } else {
      bool legacy_disabled = false;
      for (const auto& e : legacy) legacy_disabled = legacy_disabled || e.entry.disabled;
      // The user had switched the older entry off: respect that by turning the setting off instead.
      if (legacy_disabled) {
        // Only reported: nothing here stores the setting, so acting on this flag is left to the
        // caller.
        outcome.unticked = true;
      } else {
        outcome.written = AutostartWrite::Created;
      }
    }
  }

  for (const auto& name : outcome.removed) {
    if (auto deleted = store.delete_entry(name); !deleted) return std::unexpected(deleted.error());
    if (approvals_open) {
      if (auto deleted = store.delete_approval(name); !deleted) return std::unexpected(deleted.error());
    }
  }

  if (outcome.written != AutostartWrite::None) {
    if (auto set = store.set_command(autostart_entry_name, wanted); !set) return std::unexpected(set.error());
    // A rewritten entry keeps its approval, so a user's switch-off survives; only a created one is
    // marked enabled.
    if (outcome.written == AutostartWrite::Created) {
      if (auto set = store.set_approval_enabled(keys.approved, autostart_entry_name); !set) {
        return std::unexpected(set.error());
      }
    }
  }
  return outcome;
}

std::expected<void, std::error_code> set_start_at_login(AutostartStore& store, const AutostartKeys& keys, bool enabled,
                                                        std::string_view program_path) {
  if (auto opened = store.open_entries(keys.run); !opened) return std::unexpected(opened.error());
  if (!enabled) return store.delete_entry(autostart_entry_name);
  const std::string command = store.command_text(program_path, autostart_argument);
  if (auto set = store.set_command(autostart_entry_name, command); !set) return std::unexpected(set.error());
  // Turning the switch on marks the entry enabled again, but unlike a created entry in
  // reconcile_autostart it does not bring missing approvals into being.
  if (store.approvals_exist(keys.approved)) return store.set_approval_enabled(keys.approved, autostart_entry_name);
  return {};
}

std::optional<std::string> autostart_log_line(const AutostartOutcome& outcome) {
  if (outcome.removed.empty() && outcome.written == AutostartWrite::None && !outcome.unticked) return std::nullopt;
  std::string removed = "[";
  for (std::size_t i = 0; i < outcome.removed.size(); ++i) {
    if (i > 0) removed += ", ";
    removed += '"';
    removed += outcome.removed[i];
    removed += '"';
  }
  removed += ']';
  // Some(true) stands for an entry that was already there, Some(false) for a new one. Removing
  // "Quill Haven" and creating the entry gives: quitadas ["Quill Haven"], escrita Some(false),
  // desmarcado false.
  const char* written = outcome.written == AutostartWrite::None        ? "None"
                        : outcome.written == AutostartWrite::Rewritten ? "Some(true)"
                                                                       : "Some(false)";
  return "arrancar con Windows: quitadas " + removed + ", escrita " + written + ", desmarcado " +
         (outcome.unticked ? "true" : "false");
}

std::string autostart_error_line(std::string_view error_text) {
  return "arrancar con Windows: " + std::string(error_text);
}

}  // namespace qh
