// The 21 commands the page can call, and the checks every call passes before
// its handler runs. Plain C++ over JSON text: the shell hands calls in and
// answers out.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "build_config.hpp"

namespace qh {

class Engine;

enum class Command : std::uint8_t {
  get_status,
  detect_wow,
  set_wow_folder,
  set_version,
  set_language,
  set_autostart,
  set_gold_book,
  set_auto_update,
  finish_onboarding,
  unlink,
  sync_now,
  set_sharing,
  set_server,
  link_start,
  link_poll,
  link_open,
  open_web,
  open_curseforge,
  check_updates,
  install_update,
  dismiss_restart,
};

// A call that passed the checks, with its one named argument where it takes one.
struct CommandCall {
  Command command;
  bool flag = false;  // deleteData, sharing, enabled
  std::string text;   // path, name, language, server
};

// Finds the command by its exact name and reads its argument from the JSON
// object `args_json` (extra keys ignored). The rejection texts:
//   "Command {} not found"
//   "command {} missing required key {}"
//   "invalid args `{}` for command `{}`: {}"
std::expected<CommandCall, std::string> check_command(std::string_view name, std::string_view args_json);

// The answer to a call: compact JSON text, or the error text the page shows.
using CommandAnswer = std::expected<std::string, std::string>;
using CommandReply = std::function<void(CommandAnswer)>;

// What the handlers act on besides the engine: the start-at-login facility and
// the updater, each reached through one call.
struct CommandContext {
  std::shared_ptr<Engine> engine;
  // Enables or disables the program's start-at-login entry; the facility's error text.
  std::function<std::expected<void, std::string>(bool enabled)> set_start_at_login;
  // "no_key" when no update public key is configured; nothing otherwise.
  std::function<std::optional<std::string>()> update_key_problem;
  // One manual update check, waited for: the version found, nothing, or the check's error text.
  std::function<std::expected<std::optional<std::string>, std::string>()> check_for_update;
  // Sets the install-now flag and runs the install at once; does not return when it installs.
  std::function<void()> install_update;
  // Runs work away from the UI thread, where check_updates waits for its check.
  std::function<void(std::function<void()> work)> run_blocking;
  bool development = build::development;
};

// Runs one call: the checks, then the handler. `reply` gets the answer exactly
// once, from another thread for check_updates; every other command answers
// before this returns (install_update not at all when it installs).
void dispatch_command(const CommandContext& context, std::string_view name, std::string_view args_json,
                      const CommandReply& reply);

// The error texts of the handlers that are not some operation's own.
inline constexpr std::string_view browser_failed_text = "no se ha podido abrir el navegador";
inline constexpr std::string_view bad_link_url_text = "bad_link_url";

// The paths open_web accepts, compared exactly.
bool is_open_web_path(std::string_view path);

// link_start and link_open hand on only addresses a browser should see: https,
// or http to this machine in a development build.
bool is_openable_url(std::string_view url, bool development);

}  // namespace qh
