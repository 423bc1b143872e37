/*
 * Turns a command name and its JSON arguments into one answer: JSON text on success, a plain error
 * string otherwise. dispatch_command first has check_command look the name up in a fixed table and
 * read the single argument it may take, so handlers receive a value of the right type. Handlers
 * run on the calling thread, except the update check, which runs elsewhere and replies later.
 * Settings and the pending link are shared engine state and are touched here only under the
 * engine's lock. Addresses supplied by the linking service pass is_openable_url before they reach
 * the browser.
 */
#include "commands.hpp"

#include <array>
#include <optional>
#include <thread>

#include "engine.hpp"
#include "json_read.hpp"
#include "json_write.hpp"
#include "platform/path_text.hpp"

namespace qh {

namespace {

enum class ArgKind : std::uint8_t { none, boolean, text };

// A command takes at most one argument. With kind none the key stays empty and the arguments are
// not looked at.
struct CommandShape {
  std::string_view name;
  Command command;
  std::string_view key = {};
  ArgKind kind = ArgKind::none;
};

// The size must grow with the list. A size larger than the list would leave entries with an empty
// name, which an empty command name would then match.
constexpr std::array<CommandShape, 21> command_specs{{
    {"get_status", Command::get_status},
    {"detect_wow", Command::detect_wow},
    {"set_wow_folder", Command::set_wow_folder, "path", ArgKind::text},
    {"set_version", Command::set_version, "name", ArgKind::text},
    {"set_language", Command::set_language, "language", ArgKind::text},
    {"set_autostart", Command::set_autostart, "enabled", ArgKind::boolean},
    {"set_gold_book", Command::set_gold_book, "enabled", ArgKind::boolean},
    {"set_auto_update", Command::set_auto_update, "enabled", ArgKind::boolean},
    {"finish_onboarding", Command::finish_onboarding},
    {"unlink", Command::unlink, "deleteData", ArgKind::boolean},
    {"sync_now", Command::sync_now},
    {"set_sharing", Command::set_sharing, "sharing", ArgKind::boolean},
    {"set_server", Command::set_server, "server", ArgKind::text},
    {"link_start", Command::link_start},
    {"link_poll", Command::link_poll},
    {"link_open", Command::link_open},
    {"open_web", Command::open_web, "path", ArgKind::text},
    {"open_curseforge", Command::open_curseforge},
    {"check_updates", Command::check_updates},
    {"install_update", Command::install_update},
    {"dismiss_restart", Command::dismiss_restart},
}};

constexpr std::array<std::string_view, 6> open_web_paths{"/farms",    "/routes",     "/account",
                                                         "/download", "/membership", "/farms#wanted"};

// For set_autostart the text starts "invalid args `enabled` for command `set_autostart`: ",
// followed by the reader's own error.
std::string invalid_args(const CommandShape& shape, std::string_view error) {
  std::string out = "invalid args `";
  out.append(shape.key).append("` for command `").append(shape.name).append("`: ").append(error);
  return out;
}

std::string json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

CommandAnswer status_of(Engine& engine) { return engine.status().to_json(); }

CommandAnswer open_page(Engine& engine, const std::string& url) {
  if (!engine.shell().open_url(url)) return std::unexpected(std::string(browser_failed_text));
  return std::string("null");
}

// A setting the command layer writes itself: changed under the lock, saved after it.
template <class Change>
void change_setting(Engine& engine, Change change) {
  {
    auto inner = engine.inner().lock();
    // The callback runs with the lock held, so callers here only assign one field in it.
    change(inner->settings);
  }
  engine.save_settings();
}

CommandAnswer run_handler(const CommandContext& ctx, const CommandCall& call) {
  Engine& engine = *ctx.engine;
  switch (call.command) {
    case Command::get_status:
      return status_of(engine);
    case Command::detect_wow:
      engine.detect_wow();
      return status_of(engine);
    case Command::set_wow_folder:
      if (auto stored = engine.set_wow_folder(platform::path_from_utf8(call.text)); !stored)
        return std::unexpected(stored.error());
      return status_of(engine);
    case Command::set_version:
      engine.set_version(call.text);
      return status_of(engine);
    case Command::set_language: {
      // Any text other than "es" is stored as "en", so "fr" changes the language to English and
      // gives no error.
      const std::string language = call.text == "es" ? "es" : "en";
      change_setting(engine, [&](Settings& s) { s.language = language; });
      engine.announce(engine.status());
      return status_of(engine);
    }
    case Command::set_autostart: {
      if (!ctx.set_start_at_login) return std::unexpected(std::string("no start-at-login facility"));
      // The system has to accept the change before it is stored; after a failure the saved setting
      // keeps its old value.
      if (auto done = ctx.set_start_at_login(call.flag); !done) return std::unexpected(done.error());
      change_setting(engine, [&](Settings& s) { s.autostart = call.flag; });
      return status_of(engine);
    }
    case Command::set_gold_book:
      change_setting(engine, [&](Settings& s) { s.goldBook = call.flag; });
      // Sent after the setting is changed and saved, so a sync started by this message finds the
      // new value.
      engine.notify(EngineMessage::SyncNow);
      return status_of(engine);
    case Command::set_auto_update:
      change_setting(engine, [&](Settings& s) { s.autoUpdate = call.flag; });
      return status_of(engine);
    case Command::finish_onboarding:
      change_setting(engine, [](Settings& s) { s.onboarded = true; });
      engine.notify(EngineMessage::SyncNow);
      return status_of(engine);
    case Command::unlink:
      engine.unlink(call.flag);
      return status_of(engine);
    case Command::sync_now:
      engine.notify(EngineMessage::SyncNow);
      return std::string("null");
    case Command::set_sharing: {
      const auto sharing = engine.set_sharing(call.flag);
      if (!sharing) return std::unexpected(sharing.error());
      // Answers with the value the engine returned, not the one that was asked for.
      return std::string(*sharing ? "true" : "false");
    }
    case Command::set_server:
      return std::unexpected(std::string("solo en desarrollo"));
    case Command::link_start: {
      const auto link = engine.link_start();
      if (!link) return std::unexpected(link.error().fmt());
      // The address comes from the service: only a web page is handed to the browser.
      if (!is_openable_url(link->linkUrl, ctx.development)) return std::unexpected(std::string(bad_link_url_text));
      engine.shell().open_url(link->linkUrl);  // the page offers link_open when this fails
      JsonWriter w;
      w.begin_object();
      w.key("code").string(link->code);
      w.key("linkUrl").string(link->linkUrl);
      w.key("expiresIn").int64(link->expiresIn);
      w.end_object();
      return std::move(w).take();
    }
    case Command::link_poll: {
      const auto word = engine.link_poll();
      if (!word) return std::unexpected(word.error());
      // The other words only go back to the caller; "ok" also announces the new status.
      if (*word == "ok") engine.announce(engine.status());
      return json_string(*word);
    }
    case Command::link_open: {
      std::optional<std::string> url;
      {
        auto inner = engine.inner().lock();
        // The address is copied under the lock, so the checks and the browser call below run
        // without holding it. With no pending link the copy stays empty and the answer is
        // "expired".
        if (inner->pending_link) url = inner->pending_link->linkUrl;
      }
      if (!url) return std::unexpected(std::string("expired"));
      if (!is_openable_url(*url, ctx.development)) return std::unexpected(std::string(bad_link_url_text));
      return open_page(engine, *url);
    }
    case Command::open_web: {
      // The path is appended to the server address as it stands, so only exact entries of the list
      // get through.
      if (!is_open_web_path(call.text)) return std::unexpected(std::string("bad_path"));
      std::string url;
      {
        auto inner = engine.inner().lock();
        url = inner->settings.server;
      }
      return open_page(engine, url + call.text);
    }
    case Command::open_curseforge:
      return open_page(engine, std::string(build::addon_page_url));
    case Command::install_update:
      // The callback is optional; without one the command still answers null.
      if (ctx.install_update) ctx.install_update();
      return std::string("null");
    case Command::dismiss_restart:
      engine.dismiss_restart();
      return std::string("null");
    case Command::check_updates:
      break;  // answered by dispatch_command
  }
  return std::string("null");
}

// Both callbacks are needed, and a problem with the key ends the check before anything is logged
// or looked up. The result has three outcomes: an error, no update (JSON null), or a text returned
// as a JSON string.
CommandAnswer check_updates(const CommandContext& ctx) {
  if (!ctx.update_key_problem || !ctx.check_for_update) return std::unexpected(std::string("no_key"));
  if (auto problem = ctx.update_key_problem()) return std::unexpected(*problem);
  ctx.engine->log().write("actualizaciones: búsqueda a mano");
  const auto found = ctx.check_for_update();
  if (!found) return std::unexpected(found.error());
  return *found ? json_string(**found) : std::string("null");
}

}  // namespace

// Each path replies once. For check_updates the reply may come from another thread after this
// function has returned, so the callback must cope with that.
void dispatch_command(const CommandContext& context, std::string_view name, std::string_view args_json,
                      const CommandReply& reply) {
  const auto call = check_command(name, args_json);
  if (!call) {
    reply(std::unexpected(call.error()));
    return;
  }
  if (call->command != Command::check_updates) {
    reply(run_handler(context, *call));
    return;
  }
  // The check may take long: the UI thread goes on while it runs.
  auto work = [context, reply] { reply(check_updates(context)); };
  if (context.run_blocking) {
    context.run_blocking(std::move(work));
  } else {
    std::thread(std::move(work)).detach();
  }
}

// Errors are found in order: unknown name, missing key, wrong type. set_version with {} gives
// "command set_version missing required key name".
std::expected<CommandCall, std::string> check_command(std::string_view name, std::string_view args_json) {
  const CommandShape* shape = nullptr;
  for (const CommandShape& s : command_specs)
    if (s.name == name) shape = &s;
  if (!shape) return std::unexpected("Command " + std::string(name) + " not found");

  CommandCall call{shape->command};
  // Returns before parsing, so even malformed JSON is accepted for a command without an argument.
  if (shape->kind == ArgKind::none) return call;

  // Arguments that are not a JSON object carry no keys at all.
  const auto args = parse_json(args_json);
  const JsonValue* value = args ? args->find(shape->key) : nullptr;
  if (!value)
    return std::unexpected("command " + std::string(shape->name) + " missing required key " + std::string(shape->key));

  if (shape->kind == ArgKind::boolean) {
    auto flag = read_bool(*value);
    if (!flag) return std::unexpected(invalid_args(*shape, flag.error()));
    call.flag = *flag;
  } else {
    auto text = read_string(*value);
    if (!text) return std::unexpected(invalid_args(*shape, text.error()));
    call.text = std::move(*text);
  }
  return call;
}

bool is_open_web_path(std::string_view path) {
  for (std::string_view p : open_web_paths)
    if (p == path) return true;
  return false;
}

bool is_openable_url(std::string_view url, bool development) {
  const auto after = [&](std::string_view prefix) -> std::optional<std::string_view> {
    if (url.size() <= prefix.size()) return std::nullopt;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i]) return std::nullopt;
    }
    return url.substr(prefix.size());
  };
  // Nothing that a browser or a shell could read as something else.
  for (const char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '\\') return false;

  if (const auto rest = after("https://")) return !rest->empty() && rest->front() != '/';
  if (!development) return false;
  const auto rest = after("http://");
  if (!rest) return false;
  // The authority ends at the first '/', '?' or '#'; no user part on loopback.
  const std::string_view authority = rest->substr(0, rest->find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  std::string_view host = authority;
  if (host.starts_with('[')) {
    // An IPv6 address contains colons itself, so the port is looked for only after the bracket:
    // "[::1]:8080" splits into "[::1]" and ":8080", while "[::1]x" is refused.
    const auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    const std::string_view port = host.substr(close + 1);
    if (!port.empty() && port.front() != ':') return false;
    host = host.substr(0, close + 1);
    return host == "[::1]";
  }
  // Drops the port, so "localhost:3000" is compared as "localhost". This comparison is
  // case-sensitive.
  host = host.substr(0, host.find(':'));
  if (host == "localhost") return true;
  // 127.0.0.0/8 written as four decimal parts.
  int parts = 0;
  std::size_t i = 0;
  // Reaching i == size matters: for "127.0.0.1." the last round sees an empty part and refuses it.
  // Without the final dot, i ends one past the size and the loop stops.
  while (i <= host.size()) {
    const std::size_t dot = std::min(host.find('.', i), host.size());
    const std::string_view part = host.substr(i, dot - i);
    // Three digits at most also keeps v at 999 or less, so it cannot overflow before the range
    // check.
    if (part.empty() || part.size() > 3) return false;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255 || (parts == 0 && v != 127)) return false;
    ++parts;
    i = dot + 1;
  }
  // Short forms such as "127.1" have valid parts but only two of them, so they fail here, as do
  // five parts.
  return parts == 4;
}

}  // namespace qh
