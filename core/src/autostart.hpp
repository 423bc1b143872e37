// The per-user entry that starts the program with the system, kept in step with the `autostart` setting.
//
// The decision is plain logic over AutostartStore, a small interface over where the entries live: the
// registry's Run and StartupApproved\Run values on Windows, XDG autostart files elsewhere.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qh {

// Registry key paths below HKEY_CURRENT_USER.
struct AutostartKeys {
  std::string run;
  std::string approved;
  bool operator==(const AutostartKeys&) const = default;
};

AutostartKeys autostart_keys();

inline constexpr std::string_view autostart_entry_name = "Quillhaven";
inline constexpr std::string_view autostart_argument = "--minimized";
// Older entry names, removed at every start.
inline constexpr std::string_view legacy_autostart_names[] = {"Quill Haven"};

// One entry as read back.
struct RunEntry {
  std::string command;
  bool disabled = false;
  bool operator==(const RunEntry&) const = default;
};

struct LegacyEntry {
  std::string name;
  RunEntry entry;
  bool operator==(const LegacyEntry&) const = default;
};

enum class AutostartWrite { None, Rewritten, Created };

struct AutostartOutcome {
  std::vector<std::string> removed;
  bool unticked = false;
  AutostartWrite written = AutostartWrite::None;
  bool operator==(const AutostartOutcome&) const = default;
};

// Where entries and their approvals (the user's "enabled" switch) live. Errors are the system's codes.
class AutostartStore {
 public:
  virtual ~AutostartStore() = default;

  // The entry's command text that starts `program_path` with one argument.
  virtual std::string command_text(std::string_view program_path, std::string_view argument) const = 0;
  // Creates or opens the entries' place with full access.
  virtual std::expected<void, std::error_code> open_entries(std::string_view run_key) = 0;
  // Opens the approvals for reading and writing; false when they cannot be opened (that is no error).
  virtual bool open_approvals(std::string_view approved_key) = 0;
  // The entry's command; none when it is missing, cannot be read or is not text.
  virtual std::optional<std::string> read_command(std::string_view name) = 0;
  // Whether the user switched the entry off; called only with the approvals open.
  virtual bool approval_disabled(std::string_view name) = 0;
  // Both count a missing entry as deleted.
  virtual std::expected<void, std::error_code> delete_entry(std::string_view name) = 0;
  virtual std::expected<void, std::error_code> delete_approval(std::string_view name) = 0;
  // Creates the entry, or replaces only its command when it exists.
  virtual std::expected<void, std::error_code> set_command(std::string_view name, std::string_view command) = 0;
  // Creates the approvals when missing and marks the entry enabled.
  virtual std::expected<void, std::error_code> set_approval_enabled(std::string_view approved_key,
                                                                    std::string_view name) = 0;
  // Whether the approvals exist, without creating them.
  virtual bool approvals_exist(std::string_view approved_key) = 0;
};

// The registry's approval test: disabled when the data is non-empty and its first byte is odd.
bool approval_bytes_disabled(std::string_view data);
// The 12 bytes of an enabled approval.
std::string enabled_approval_bytes();

// None when the entry is missing or not text; `disabled` only from open approvals.
std::optional<RunEntry> read_run_entry(AutostartStore& store, bool approvals_open, std::string_view name);
std::vector<LegacyEntry> collect_legacy_entries(AutostartStore& store, bool approvals_open);
std::vector<std::string> legacy_entry_names(const std::vector<LegacyEntry>& entries);

// Makes the entry agree with the setting and removes legacy entries; see the outcome for what it did.
std::expected<AutostartOutcome, std::error_code> reconcile_autostart(AutostartStore& store, const AutostartKeys& keys,
                                                                     bool enabled, std::string_view program_path);

// What the start-at-login switch of the settings does: on, write the entry (and an enabled approval when
// approvals exist); off, delete the entry and leave its approval alone.
std::expected<void, std::error_code> set_start_at_login(AutostartStore& store, const AutostartKeys& keys, bool enabled,
                                                        std::string_view program_path);

// The log line of an outcome, or none when the reconcile changed nothing.
std::optional<std::string> autostart_log_line(const AutostartOutcome& outcome);
// The log line of a failure ("arrancar con Windows: " and the text).
std::string autostart_error_line(std::string_view error_text);

}  // namespace qh
