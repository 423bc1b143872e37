// The 21 commands the page can call, and the checks every call passes before
// its handler runs. Plain C++ over JSON text: the shell hands calls in and
// answers out.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qh {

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

// The paths open_web accepts, compared exactly.
bool is_open_web_path(std::string_view path);

// link_start and link_open hand on only addresses a browser should see: https,
// or http to this machine in a development build.
bool is_openable_url(std::string_view url, bool development);

}  // namespace qh
