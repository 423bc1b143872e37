/*
 * Converts the settings to and from JSON text, loads and saves that text as a file, and picks the
 * default language and the service address. load_settings and save_settings wrap the two
 * converters, so a key written by settings_to_json must also be listed and read under the same
 * name in settings_from_json. Loading answers any failure with the defaults, while saving hands
 * its error to the caller.
 */
#include "settings.hpp"

#include "build_config.hpp"
#include "json_read.hpp"
#include "json_write.hpp"
#include "platform/atomic_write.hpp"
#include "platform/path_text.hpp"
#include "platform/read_file.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace qh {

namespace {

// The key is written even when there is no value, as null, which is why these members are read
// back with read_nullable_string.
void write_optional(JsonWriter& w, std::string_view key, const std::optional<std::string>& value) {
  w.key(key);
  if (value) {
    w.string(*value);
  } else {
    w.null();
  }
}

}  // namespace

std::string settings_to_json(const Settings& s) {
  JsonWriter w(JsonWriter::Style::pretty);
  w.begin_object();
  // A path that is not valid Unicode is written lossily rather than failing the save.
  write_optional(w, "wowRoot",
                 s.wowRoot ? std::optional<std::string>(platform::path_utf8_lossy(*s.wowRoot)) : std::nullopt);
  write_optional(w, "version", s.version);
  write_optional(w, "language", s.language);
  w.key("autostart").boolean(s.autostart);
  w.key("server").string(s.server);
  w.key("onboarded").boolean(s.onboarded);
  w.key("autoUpdate").boolean(s.autoUpdate);
  w.key("goldBook").boolean(s.goldBook);
  w.end_object();
  return std::move(w).take();
}

// Stops at the first member that cannot be read and returns its error.
std::expected<Settings, std::string> settings_from_json(std::string_view text) {
  auto value = parse_json(text, JsonUnreadable::keep);
  if (!value) return std::unexpected(value.error());
  if (!value->is_object()) return std::unexpected("invalid type: " + value->describe() + ", expected struct Settings");
  auto r = JsonRecord::open(*value, "struct Settings",
                            {"wowRoot", "version", "language", "autostart", "server", "onboarded", "autoUpdate",
                             "goldBook"});
  if (!r) return std::unexpected(r.error());
  // The fallbacks come from a default-constructed Settings, so they are defined only in the
  // struct.
  const Settings defaults;
  auto root = r->optional("wowRoot", read_nullable_string);
  if (!root) return std::unexpected(root.error());
  auto version = r->optional("version", read_nullable_string);
  if (!version) return std::unexpected(version.error());
  auto language = r->optional("language", read_nullable_string);
  if (!language) return std::unexpected(language.error());
  auto autostart = r->optional("autostart", read_bool, defaults.autostart);
  if (!autostart) return std::unexpected(autostart.error());
  auto server = r->optional("server", read_string, defaults.server);
  if (!server) return std::unexpected(server.error());
  auto onboarded = r->optional("onboarded", read_bool, defaults.onboarded);
  if (!onboarded) return std::unexpected(onboarded.error());
  auto auto_update = r->optional("autoUpdate", read_bool, defaults.autoUpdate);
  if (!auto_update) return std::unexpected(auto_update.error());
  auto gold_book = r->optional("goldBook", read_bool, defaults.goldBook);
  if (!gold_book) return std::unexpected(gold_book.error());

  // Filled only once all members have been read, so a failure never yields half-read settings.
  Settings s;
  // The first dereference opens the read result, the second the optional string; a null wowRoot
  // leaves the path unset.
  if (*root) s.wowRoot = platform::path_from_utf8(**root);
  s.version = std::move(*version);
  s.language = std::move(*language);
  s.autostart = *autostart;
  s.server = std::move(*server);
  s.onboarded = *onboarded;
  s.autoUpdate = *auto_update;
  s.goldBook = *gold_book;
  return s;
}

// The text is taken whole or not at all: one member of the wrong type gives defaults for the
// others as well.
Settings load_settings(const std::filesystem::path& path) {
  auto text = platform::read_whole_file(path, std::uint64_t{1} << 30);
  if (!text) return Settings{};
  auto settings = settings_from_json(*text);
  return settings ? std::move(*settings) : Settings{};
}

std::expected<void, std::error_code> save_settings(const Settings& settings, const std::filesystem::path& path) {
  // A bare file name such as "settings.json" has no parent folder to create. For a folder that
  // already exists, create_directories reports no error.
  if (path.has_parent_path()) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return std::unexpected(ec);
  }
  return write_file_atomically(path, settings_to_json(settings));
}

// Only the start of the tag counts, in any ASCII case: "es-MX" and "ES" give "es", "fr-FR" gives
// "en", and so does an unknown system language.
std::string default_language(const std::optional<std::string>& system_language) {
  if (!system_language) return "en";
  const std::string lower = ascii_lower(*system_language);
  return lower.starts_with("es") ? "es" : "en";
}

std::string service_base_url(std::string_view server, bool development) {
  // Outside development the server setting has no effect.
  if (!development) return std::string(build::release_base_url);
  const std::string_view trimmed = trim_white_space(server);
  // A server of nothing but white space counts as unset and gives default_server_url. The trimmed
  // view points into server, so the result is copied into a string of its own.
  return std::string(trimmed.empty() ? default_server_url : trimmed);
}

}  // namespace qh
