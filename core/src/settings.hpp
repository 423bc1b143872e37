// The user's choices: settings.json in the data folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace qh {

// The web service of a development build: the local machine.
inline constexpr std::string_view default_server_url = "http://127.0.0.1:8787";

struct Settings {
  std::optional<std::filesystem::path> wowRoot;  // the game folder
  std::optional<std::string> version;            // the chosen installation, such as "_retail_"
  std::optional<std::string> language;           // "es" or "en"
  bool autostart = true;
  std::string server = std::string(default_server_url);
  bool onboarded = false;
  bool autoUpdate = true;
  bool goldBook = true;

  bool operator==(const Settings&) const = default;
};

// The file's text: the eight keys in field order, pretty-printed, null for absent options.
std::string settings_to_json(const Settings& settings);
// Strict reading of the file's text; the error says what was wrong.
std::expected<Settings, std::string> settings_from_json(std::string_view text);

// Never fails: an absent, unreadable or invalid file gives the default Settings.
Settings load_settings(const std::filesystem::path& path);
// Creates the missing folders, then writes the file atomically.
std::expected<void, std::error_code> save_settings(const Settings& settings, const std::filesystem::path& path);

// "es" for a system language tag starting with "es" (any case), "en" otherwise.
std::string default_language(const std::optional<std::string>& system_language);

// The base URL to use: in a development build the setting trimmed (the local default when
// that leaves nothing), in a release build always the release origin.
std::string service_base_url(std::string_view server, bool development);

}  // namespace qh
