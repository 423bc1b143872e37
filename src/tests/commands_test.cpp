// The 21 commands through the dispatcher, on a real engine with a recording
// shell, an in-memory credential store and the test web service.
#include "commands.hpp"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "engine_fixture.hpp"

namespace qh {
namespace {

using nlohmann::json;
using test::Reply;

// Joins the fixture's engine to a CommandContext whose callbacks record into the members below.
// The callbacks read those members when they run, so a test can change an outcome between two
// calls.
class Commands : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    // Installs and settings are on disk before start(), and the context takes engine_ only after
    // it.
    make_install("_retail_");
    make_install("_classic_");
    Settings s = service_settings();
    // Starts out off, so that switching it on is a visible change and a refused attempt can be
    // seen to leave it off.
    s.autostart = false;
    write_settings(s);
    start();
    context_.engine = engine_;
    context_.development = true;
    context_.set_start_at_login = [this](bool on) -> std::expected<void, std::string> {
      // Recorded before the error is returned, so login_calls_ holds refused attempts as well.
      login_calls_.push_back(on);
      if (login_error_) return std::unexpected(*login_error_);
      return {};
    };
    context_.update_key_problem = [this]() -> std::optional<std::string> {
      // has_key_ is false by default, so check_updates answers "no_key" unless a test sets it.
      if (has_key_) return std::nullopt;
      return std::string("no_key");
    };
    context_.check_for_update = [this] {
      ++checks_;
      // Kept so that a test can tell whether the check ran on its own thread or another.
      check_thread_ = std::this_thread::get_id();
      return check_answer_;
    };
    context_.install_update = [this] { ++installs_; };
  }

  // One call, waited for; the answer is checked to come exactly once.
  CommandAnswer call(const std::string& name, const std::string& args = "{}") {
    // The state is shared with the callback, since an answer may come after this method has given
    // up waiting and returned.
    auto answers = std::make_shared<std::vector<CommandAnswer>>();
    auto done = std::make_shared<std::promise<void>>();
    auto mutex = std::make_shared<std::mutex>();
    dispatch_command(context_, name, args, [answers, done, mutex](CommandAnswer a) {
      std::lock_guard lock(*mutex);
      answers->push_back(std::move(a));
      // Only the first answer fulfils the promise; a second set_value would throw and hide the
      // count that is checked below.
      if (answers->size() == 1) done->set_value();
    });
    EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready) << name;
    // A short pause gives a wrongly repeated answer the chance to arrive before the count is
    // taken. One that comes later goes unnoticed.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(*mutex);
    EXPECT_EQ(answers->size(), 1u) << name;
    // After a timeout there is no first answer to return, so the caller gets an error and not a
    // read from an empty vector.
    return answers->empty() ? CommandAnswer(std::unexpected(std::string("no answer"))) : answers->front();
  }

  // Reads the file again on each call, so tests see what was stored and not what the engine holds
  // in memory.
  Settings saved() const { return load_settings(data() / "settings.json"); }
  // The opened addresses in call order, since the last shell_->clear().
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& c : shell_->calls())
      if (c.what == "open_url") out.push_back(c.payload);
    return out;
  }

  CommandContext context_;
  std::vector<bool> login_calls_;
  std::optional<std::string> login_error_;
  bool has_key_ = false;
  int checks_ = 0;
  int installs_ = 0;
  std::thread::id check_thread_;
  std::expected<std::optional<std::string>, std::string> check_answer_ = std::optional<std::string>();
};

// The pointer is good only until the next call, which overwrites the static text. The poll token
// is derived from the code, "poll-AAAA" for "AAAA", so a request shows which link it belongs to.
const char* link_body(const char* code, const char* url) {
  static std::string body;
  body = json{{"code", code}, {"pollToken", std::string("poll-") + code}, {"expiresIn", 600}, {"linkUrl", url}}.dump();
  return body.c_str();
}

// What a command leaves behind besides its answer.
struct Effects {
  // The three fields are compared with messages(), the count of "emit_status" calls and urls(). In
  // the table, {{2, 0}} means messages 2 then 0 and nothing else, and {{}, 1} means no message but
  // one status event.
  std::vector<int> messages;
  std::size_t events = 0;
  std::vector<std::string> urls;
};

// The rows run in order on one engine and build on each other. set_wow_folder first picks the
// empty folder and then goes back to the game folder, and the rejected set_version near the end
// expects the "_classic_" stored by an earlier row. Moving a row can change what later ones should
// expect.
TEST_F(Commands, EachCommandAnswersAndActsAsItShould) {
  const std::string server = service_.base_url();
  const std::string game_folder = game().string();
  const std::string empty_folder = (root_ / "empty").string();
  std::filesystem::create_directories(empty_folder);

  struct Case {
    std::string name;
    std::string args;
    // "status": a Status record; else the exact JSON answer, or the error when `error` is set
    std::string answer;
    bool error = false;
    Effects effects;
    // Looks at the settings file after the call; a row without it leaves the stored settings
    // unchecked.
    std::function<void(const Settings&)> settings = nullptr;
  };
  const Case cases[] = {
      {"get_status", "{}", "status", false, {}},
      {"detect_wow", "{}", "status", false, {{2}}},
      {"set_version",
       R"({"name":"_classic_"})",
       "status",
       false,
       {{2, 0}},
       [](const Settings& s) { EXPECT_EQ(s.version, "_classic_"); }},
      {"set_wow_folder",
       json{{"path", empty_folder}}.dump(),
       "needs_addon",
       true,
       {{2}},
       [&](const Settings& s) { EXPECT_EQ(s.wowRoot, std::filesystem::path(empty_folder)); }},
      {"set_wow_folder",
       json{{"path", game_folder}}.dump(),
       "status",
       false,
       {{2}},
       [&](const Settings& s) { EXPECT_EQ(s.wowRoot, std::filesystem::path(game_folder)); }},
      {"set_gold_book",
       R"({"enabled":false})",
       "status",
       false,
       {{0}},
       [](const Settings& s) { EXPECT_FALSE(s.goldBook); }},
      {"set_auto_update",
       R"({"enabled":false})",
       "status",
       false,
       {},
       [](const Settings& s) { EXPECT_FALSE(s.autoUpdate); }},
      {"set_autostart",
       R"({"enabled":true})",
       "status",
       false,
       {},
       [](const Settings& s) { EXPECT_TRUE(s.autostart); }},
      {"finish_onboarding", "{}", "status", false, {{0}}, [](const Settings& s) { EXPECT_TRUE(s.onboarded); }},
      {"sync_now", "{}", "null", false, {{0}}},
      {"set_sharing", R"({"sharing":true})", "not_linked", true, {}},
      {"set_server",
       R"({"server":"https://elsewhere.example"})",
       "solo en desarrollo",
       true,
       {},
       [&](const Settings& s) { EXPECT_EQ(s.server, server); }},
      {"link_open", "{}", "expired", true, {}},
      {"link_poll", "{}", "\"expired\"", false, {}},
      {"open_web", R"({"path":"/farms#wanted"})", "null", false, {{}, 0, {server + "/farms#wanted"}}},
      {"open_web", R"({"path":"/routes"})", "null", false, {{}, 0, {server + "/routes"}}},
      {"open_web", R"({"path":"/farms/"})", "bad_path", true, {}},
      {"open_web", R"({"path":"/Account"})", "bad_path", true, {}},
      {"open_web", R"({"path":"https://evil.example"})", "bad_path", true, {}},
      {"open_curseforge", "{}", "null", false, {{}, 0, {std::string(build::addon_page_url)}}},
      {"install_update", "{}", "null", false, {}},
      {"dismiss_restart", "{}", "null", false, {{}, 1}},
      {"unlink", R"({"deleteData":false})", "status", false, {{}, 1}},
      {"check_updates", "{}", "no_key", true, {}},
      // Rejected before any handler: nothing changes.
      {"set_version",
       "{}",
       "command set_version missing required key name",
       true,
       {},
       [](const Settings& s) { EXPECT_EQ(s.version, "_classic_"); }},
      {"set_gold_book",
       R"({"enabled":"true"})",
       "invalid args `enabled` for command `set_gold_book`: invalid type: string \"true\", expected a boolean",
       true,
       {},
       [](const Settings& s) { EXPECT_FALSE(s.goldBook); }},
      {"delete_everything", "{}", "Command delete_everything not found", true, {}},
  };
  // No handler holds the engine's lock while it redraws, emits or opens a page.
  check_engine_lock_free_in_shell_calls();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    // What the previous row left in the shell and in the messages is dropped, so a row is judged
    // by its own effects although the settings carry over.
    shell_->clear();
    (void)messages();
    const CommandAnswer answer = call(c.name, c.args);
    if (c.error) {
      ASSERT_FALSE(answer.has_value()) << *answer;
      EXPECT_EQ(answer.error(), c.answer);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      if (c.answer == "status") {
        const json status = json::parse(*answer);
        EXPECT_TRUE(status.contains("onboarded") && status.contains("appVersion")) << *answer;
        // The answer must equal a status taken after the command, so one built before the change
        // was made would fail here.
        EXPECT_EQ(*answer, engine_->status().to_json()) << "a fresh status";
      } else {
        EXPECT_EQ(*answer, c.answer);
      }
    }
    EXPECT_EQ(messages(), c.effects.messages);
    EXPECT_EQ(shell_->count("emit_status"), c.effects.events);
    EXPECT_EQ(urls(), c.effects.urls);
    if (c.settings) c.settings(saved());
  }
  // Looked at once, after the loop, so it covers the shell calls of all the rows.
  EXPECT_EQ(lock_held_in(), std::vector<std::string>{});
  // One row switches autostart, so one call with true is expected; the same reasoning gives one
  // install.
  EXPECT_EQ(login_calls_, std::vector<bool>{true});
  EXPECT_EQ(installs_, 1);
  EXPECT_EQ(checks_, 0) << "no key: no check";
  // The line is logged when a check really begins, and the missing key ends the command before
  // that.
  EXPECT_FALSE(logged("actualizaciones: búsqueda a mano"));
}

// Only the exact text "es" selects Spanish; "ES" and "es-ES" fall back to "en" just as "fr" does.
TEST_F(Commands, SetLanguageStoresOnlyEsOrEnAndRedrawsTheTray) {
  check_engine_lock_free_in_shell_calls();
  for (const auto& [given, stored] : std::vector<std::pair<std::string, std::string>>{
           {"es", "es"}, {"EN", "en"}, {"fr", "en"}, {"", "en"}, {"ES", "en"}, {"es-ES", "en"}}) {
    SCOPED_TRACE(given);
    shell_->clear();
    const auto answer = call("set_language", json{{"language", given}}.dump());
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(json::parse(*answer)["language"], stored);
    EXPECT_EQ(saved().language, stored);
    // One event and one redraw come per call, even when the stored value stays the same, as for
    // "fr" right after "EN".
    ASSERT_EQ(shell_->statuses().size(), 1u);
    EXPECT_EQ(json::parse(shell_->statuses()[0])["language"], stored);
    ASSERT_EQ(shell_->looks().size(), 1u);
    EXPECT_EQ(shell_->looks()[0].spanish_menu, stored == "es");
  }
  EXPECT_EQ(lock_held_in(), std::vector<std::string>{});
}

// The facility is asked first. When it refuses, its text is answered unchanged, and both the file
// and the engine's memory keep the old value.
TEST_F(Commands, SetAutostartChangesTheSettingOnlyWhenTheFacilityDid) {
  login_error_ = "Acceso denegado. (os error 5)";
  const auto refused = call("set_autostart", R"({"enabled":true})");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "Acceso denegado. (os error 5)");
  EXPECT_FALSE(saved().autostart);
  EXPECT_FALSE(engine_->inner().lock()->settings.autostart);

  login_error_.reset();
  ASSERT_TRUE(call("set_autostart", R"({"enabled":true})").has_value());
  EXPECT_TRUE(saved().autostart);
  ASSERT_TRUE(call("set_autostart", R"({"enabled":false})").has_value());
  EXPECT_FALSE(saved().autostart);
  // Three entries, because the refused attempt reached the facility too.
  EXPECT_EQ(login_calls_, (std::vector<bool>{true, true, false}));
}

TEST_F(Commands, LinkingFromStartToOk) {
  // The replies of a sequence are used up in order: the first link_start gets "AAAA" and the
  // second "BBBB", then the polls get pending and ok.
  service_.on_sequence("POST", "/api/v1/link/start",
                       {Reply::json(link_body("AAAA", "https://example.test/link?c=AAAA")),
                        Reply::json(link_body("BBBB", "https://example.test/link?c=BBBB"))});
  service_.on_sequence("POST", "/api/v1/link/poll",
                       {Reply::json(R"({"status":"pending"})"), Reply::json(R"({"status":"ok","token":"tok-1"})")});

  const auto first = call("link_start");
  ASSERT_TRUE(first.has_value()) << first.error();
  // The exact text shows that the poll token from the service's reply is left out.
  EXPECT_EQ(*first, R"({"code":"AAAA","linkUrl":"https://example.test/link?c=AAAA","expiresIn":600})");
  const auto second = call("link_start");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(json::parse(*second)["code"], "BBBB");
  // Each start opens its own page, without a separate link_open.
  EXPECT_EQ(urls(), (std::vector<std::string>{"https://example.test/link?c=AAAA", "https://example.test/link?c=BBBB"}));

  // The second code is the one polled; the poll token never reaches the page.
  EXPECT_EQ(first->find("poll-"), std::string::npos);
  EXPECT_EQ(call("link_poll"), CommandAnswer("\"pending\""));
  EXPECT_EQ(json::parse(service_.requests().back().body)["pollToken"], "poll-BBBB");
  // Neither starting a link nor a pending poll changes the status, so no event is due yet.
  EXPECT_EQ(shell_->count("emit_status"), 0u);

  shell_->clear();
  EXPECT_EQ(call("link_open"), CommandAnswer("null"));
  EXPECT_EQ(urls(), std::vector<std::string>{"https://example.test/link?c=BBBB"});

  shell_->clear();
  EXPECT_EQ(call("link_poll"), CommandAnswer("\"ok\""));
  // The successful poll brings one status event and one tray redraw, and the token is stored under
  // the service's address.
  ASSERT_EQ(shell_->statuses().size(), 1u);
  EXPECT_TRUE(json::parse(shell_->statuses()[0])["linked"].get<bool>());
  EXPECT_EQ(shell_->looks().size(), 1u);
  EXPECT_EQ(credentials_->secret("Quillhaven", service_.base_url()), "tok-1");
  // Success uses up the pending link, so there is nothing left to open again and the answer is the
  // same as with no link at all.
  EXPECT_EQ(call("link_open"), CommandAnswer(std::unexpected(std::string("expired"))));

  // A failed start answers the service's error text.
  service_.on("POST", "/api/v1/link/start", Reply::empty(503));
  EXPECT_EQ(call("link_start"), CommandAnswer(std::unexpected(std::string("el servidor ha fallado (503)"))));
}

TEST_F(Commands, LinkPagesOpenOnlyWhenTheyAreWebPages) {
  struct Case {
    const char* url;
    bool development;
    bool opened;
  };
  // The second and third rows share one address and differ only in the mode: loopback http opens
  // in development and is refused in release.
  const Case cases[] = {
      {"https://quillhaven.app/link", false, true},
      {"http://127.0.0.1:8787/link", true, true},
      {"http://127.0.0.1:8787/link", false, false},
      {"http://quillhaven.app/link", true, false},
      {"file:///etc/passwd", true, false},
      {"javascript:alert(1)", true, false},
      {"C:\\Windows\\System32\\calc.exe", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Set on the context after the engine has started, which works because the flag is read during
    // the call.
    context_.development = c.development;
    service_.on("POST", "/api/v1/link/start", Reply::json(link_body("CODE", c.url)));
    shell_->clear();
    const auto started = call("link_start");
    const auto reopened = call("link_open");
    if (c.opened) {
      EXPECT_TRUE(started.has_value());
      EXPECT_EQ(reopened, CommandAnswer("null"));
      // The address appears twice, once from link_start and once from link_open.
      EXPECT_EQ(urls(), (std::vector<std::string>{c.url, c.url}));
    } else {
      EXPECT_EQ(started, CommandAnswer(std::unexpected(std::string("bad_link_url"))));
      // A refused address still leaves a pending link behind: link_open answers "bad_link_url"
      // here, where without a link it would answer "expired".
      EXPECT_EQ(reopened, CommandAnswer(std::unexpected(std::string("bad_link_url"))));
      EXPECT_EQ(urls(), std::vector<std::string>{});
    }
  }
}

// link_start still succeeds when the browser does not open, while the commands that do nothing but
// open a page answer the failure text.
TEST_F(Commands, BrowserFailuresAreAnsweredExceptAfterLinkStart) {
  shell_->open_url_works = false;
  service_.on("POST", "/api/v1/link/start", Reply::json(link_body("CODE", "https://example.test/l")));
  // Has to come before link_open in the loop, which would otherwise answer "expired" and never get
  // as far as the browser.
  EXPECT_TRUE(call("link_start").has_value());
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"link_open", "{}"}, {"open_web", R"({"path":"/farms"})"}, {"open_curseforge", "{}"}}) {
    EXPECT_EQ(call(name, args), CommandAnswer(std::unexpected(std::string(browser_failed_text)))) << name;
  }
}

TEST_F(Commands, CheckUpdatesRunsAwayFromTheCallerAndLogsItsStart) {
  has_key_ = true;
  std::vector<std::thread> pool;
  // Gives each piece of blocking work a thread of its own, kept in pool so that it can be joined.
  context_.run_blocking = [&pool](std::function<void()> work) { pool.emplace_back(std::move(work)); };

  check_answer_ = std::optional<std::string>("0.2.0");
  EXPECT_EQ(call("check_updates"), CommandAnswer("\"0.2.0\""));
  // Reading check_thread_ here is in order, because call() has waited for an answer that is given
  // after the check has run.
  EXPECT_NE(check_thread_, std::this_thread::get_id());
  EXPECT_TRUE(logged("actualizaciones: búsqueda a mano"));

  check_answer_ = std::optional<std::string>();
  // Three outcomes are told apart: a version becomes a JSON string, no newer version becomes null,
  // and an error is passed on as it is.
  EXPECT_EQ(call("check_updates"), CommandAnswer("null"));
  check_answer_ = std::unexpected(std::string("no se ha podido conectar"));
  EXPECT_EQ(call("check_updates"), CommandAnswer(std::unexpected(std::string("no se ha podido conectar"))));
  EXPECT_EQ(checks_, 3);
  // A std::thread destroyed while still joinable ends the program, so all are joined before pool
  // goes out of scope.
  for (auto& t : pool) t.join();
}

TEST_F(Commands, SetSharingAnswersTheServersValue) {
  // Without a link the command would stop at "not_linked" and send no request.
  link("tok-s");
  service_.on("PUT", "/api/v1/settings", Reply::json(R"({"sharing":false})"));
  // The page asks for true but the service replies false, and the service's value is what is
  // answered.
  EXPECT_EQ(call("set_sharing", R"({"sharing":true})"), CommandAnswer("false"));
  EXPECT_EQ(messages(), std::vector<int>{0});
  service_.on("PUT", "/api/v1/settings", Reply::empty(500));
  // A failing service gives an error that names its status code, not the value that was asked for.
  EXPECT_EQ(call("set_sharing", R"({"sharing":true})"),
            CommandAnswer(std::unexpected(std::string("el servidor ha fallado (500)"))));
}

}  // namespace
}  // namespace qh
