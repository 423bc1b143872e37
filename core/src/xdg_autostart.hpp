// Start-with-the-system entries as XDG autostart files: the entry `Name` is the file `Name.desktop` in the
// autostart folder, its command the `Exec` key, and the user's switch `Hidden=true` or
// `X-GNOME-Autostart-enabled=false` in the same file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "autostart.hpp"

namespace qh {

class XdgAutostartStore final : public AutostartStore {
 public:
  // An empty folder means none could be named: opening the entries then fails.
  explicit XdgAutostartStore(std::filesystem::path folder) : folder_(std::move(folder)) {}

  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path entry_path(std::string_view name) const;

  std::string command_text(std::string_view program_path, std::string_view argument) const override;
  std::expected<void, std::error_code> open_entries(std::string_view run_key) override;
  bool open_approvals(std::string_view approved_key) override;
  std::optional<std::string> read_command(std::string_view name) override;
  bool approval_disabled(std::string_view name) override;
  std::expected<void, std::error_code> delete_entry(std::string_view name) override;
  std::expected<void, std::error_code> delete_approval(std::string_view name) override;
  std::expected<void, std::error_code> set_command(std::string_view name, std::string_view command) override;
  std::expected<void, std::error_code> set_approval_enabled(std::string_view approved_key,
                                                            std::string_view name) override;
  bool approvals_exist(std::string_view approved_key) override;

 private:
  std::filesystem::path folder_;
};

// `$XDG_CONFIG_HOME/autostart`, or `$HOME/.config/autostart` when that is unset, empty or relative; none
// without a usable home either.
std::optional<std::filesystem::path> xdg_autostart_folder(const char* xdg_config_home, const char* home);

// The Exec text that runs `program` with one plain argument: the path in double quotes with `"`, `` ` ``,
// `$` and `\` escaped, `%` doubled so it is no field code.
std::string desktop_exec_text(std::string_view program, std::string_view argument);

}  // namespace qh
