/*
 * These tests call the engine's operations straight from the test thread; none of them runs
 * Engine::run. Bytes that would wake the engine thread therefore stay in the channel until
 * messages() drains them. A test usually writes settings or state to disk, calls start() to load
 * them, runs one operation and then checks the locked inner state, settings.json, the channel
 * bytes, and the fake shell, credential store and web service. Files must be in place before
 * start(). Guards on inner() sit in their own block or last one expression, so the mutex is free
 * again before the next engine call.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "data_addon.hpp"
#include "engine.hpp"
#include "engine_fixture.hpp"
#include "state.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Reply;

// The returned lookup owns the map, so it outlives the argument. A name that is absent gives
// nullopt, while a name stored with "" gives an empty string; the two stay apart so that a test
// can tell unset from empty.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(DataDir, AppdataWhenSetElseTheFallback) {
  // Only a non-empty APPDATA gets the "Quillhaven" subfolder: "/roaming" becomes
  // "/roaming/Quillhaven". An empty value counts as unset, and the fallback is then used exactly
  // as given, with nothing appended.
  EXPECT_EQ(data_dir("/fb", env_of({{"APPDATA", "/roaming"}})), fs::path("/roaming/Quillhaven"));
  EXPECT_EQ(data_dir("/fb", env_of({{"APPDATA", ""}})), fs::path("/fb"));
  EXPECT_EQ(data_dir("/fb", env_of({})), fs::path("/fb"));
}

class EngineOps : public test::EngineFixture {};

// A stored language wins over the system's. Without one, "es-ES" and "ES_mx" both give "es", while
// "pt-BR" or no answer gives "en". A release start replaces the stored server, and a development
// start keeps it but trims blanks. Only a changed server causes a save, so the first row gains the
// language "es" in memory while its file stays as it was.
TEST_F(EngineOps, CreateTakesTheLanguageFromTheSystemAndFixesTheServer) {
  const struct {
    const char* label;
    bool development;
    std::optional<std::string> stored_language;
    std::optional<std::string> system;
    std::string stored_server;
    std::string want_language;
    std::string want_server;
    bool saved;  // settings.json rewritten at start
  } cases[] = {
      {"dev, same url", true, std::nullopt, "es-ES", "http://127.0.0.1:8787", "es", "http://127.0.0.1:8787", false},
      {"dev, blanks trimmed", true, std::nullopt, "ES_mx", " http://127.0.0.1:9 ", "es", "http://127.0.0.1:9", true},
      {"release", false, std::nullopt, "pt-BR", "http://127.0.0.1:8787", "en", "https://quillhaven.app", true},
      {"stored language kept", false, "es", "en-US", "http://127.0.0.1:8787", "es", "https://quillhaven.app", true},
      {"no system language", true, std::nullopt, std::nullopt, "http://127.0.0.1:8787", "en", "http://127.0.0.1:8787",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row begins without a data folder, so no settings or logs from the row before can affect
    // what create loads or saves.
    fs::remove_all(data());
    Settings stored;
    stored.server = c.stored_server;
    stored.language = c.stored_language;
    write_settings(stored);
    // The raw text is kept, not the parsed settings, so that a rewrite that merely added the
    // language would show in the rows that expect no save.
    const std::string before = test::read_text(data() / "settings.json");
    EngineOptions o = options();
    o.development = c.development;
    // The lambda refers to the row itself. That holds because the engine is released at the end of
    // the same pass, before the row goes out of scope.
    o.system_language = [&c] { return c.system; };
    start(std::move(o));
    {
      auto inner = engine_->inner().lock();
      EXPECT_EQ(inner->settings.language, c.want_language);
      EXPECT_EQ(inner->settings.server, c.want_server);
    }
    const Settings on_disk = load_settings(data() / "settings.json");
    if (c.saved) {
      EXPECT_EQ(on_disk.server, c.want_server);
      // A language taken from the system goes to disk only with such a save.
      EXPECT_EQ(on_disk.language, c.want_language);
    } else {
      EXPECT_EQ(test::read_text(data() / "settings.json"), before);
    }
    EXPECT_TRUE(fs::is_directory(data() / "logs"));
    // The channel is closed and the engine let go here, before the next pass deletes the data
    // folder it works in.
    engine_->close_channel();
    engine_.reset();
  }
}

TEST_F(EngineOps, CreateLoadsStateAndStartsEmptyWithoutFiles) {
  start();
  {
    auto inner = engine_->inner().lock();
    EXPECT_EQ(inner->state, State{});
    EXPECT_EQ(inner->settings.server, "http://127.0.0.1:8787");
    EXPECT_FALSE(inner->syncing || inner->restart_game || inner->needs_addon || inner->game_was_running);
    EXPECT_FALSE(inner->last || inner->next_retry_at || inner->pending_link || inner->update_ready);
  }
  // The first engine is released before state.json is written, so the second start has to get its
  // records from disk and not from memory.
  engine_.reset();

  State state;
  state.record_session("_retail_/ACC", "s1", start_time - 100);
  // The key is the number of whole days since 1970: 1741435200 / 86400 gives 20155. The fixture's
  // clock stands at start_time, so status() looks up the same day and reports 3.
  state.uploaded_by_day[start_time / 86400] = 3;
  ASSERT_TRUE(save_state(state, data() / "state.json"));
  start();
  EXPECT_EQ(engine_->inner().lock()->state, state);
  EXPECT_EQ(engine_->status().uploadedToday, 3u);
}

// The token is looked up again on each call, under the server set at that moment. That is why a
// link made after start(), a changed server or a failing store shows at once, with no restart or
// reload.
TEST_F(EngineOps, TokenFollowsTheStoreAndTheServerSetting) {
  write_settings(service_settings());
  start();
  EXPECT_EQ(engine_->token(), std::nullopt);
  EXPECT_FALSE(engine_->status().linked);

  link("tok");
  EXPECT_EQ(engine_->token(), "tok");
  EXPECT_TRUE(engine_->status().linked);
  EXPECT_EQ(engine_->credential(), (CredentialEntry{"Quillhaven", service_.base_url()}));

  // Another base URL has no token of its own.
  engine_->inner().lock()->settings.server = "http://127.0.0.1:1";
  EXPECT_FALSE(engine_->status().linked);
  engine_->inner().lock()->settings.server = service_.base_url();
  EXPECT_TRUE(engine_->status().linked);

  // An empty secret, a failed read or an entry that cannot be opened: no token.
  link("");
  EXPECT_EQ(engine_->token(), std::nullopt);
  link("tok");
  // A store that fails to read looks the same to the caller as one without a secret: token() gives
  // nullopt in both cases and passes no error on.
  credentials_->fail_read = true;
  EXPECT_EQ(engine_->token(), std::nullopt);
  credentials_->fail_read = false;
  credentials_->fail_open = true;
  EXPECT_EQ(engine_->token(), std::nullopt);
  EXPECT_EQ(engine_->credential(), std::nullopt);
  engine_->forget_token();  // silent
  credentials_->fail_open = false;

  // A removal that fails leaves the secret in place, and forget_token() reports nothing. Finding
  // "tok" afterwards also shows that the earlier call, made while the entry could not be opened,
  // deleted nothing.
  credentials_->fail_remove = true;
  engine_->forget_token();
  EXPECT_EQ(engine_->token(), "tok");
  credentials_->fail_remove = false;
  engine_->forget_token();
  EXPECT_EQ(engine_->token(), std::nullopt);
  engine_->forget_token();  // nothing left to delete
}

TEST_F(EngineOps, ClientFollowsTheServerSetting) {
  write_settings(service_settings());
  start();
  EXPECT_EQ(engine_->api()->base_url(), service_.base_url());
  // The version is written out here, so this line has to change together with the version the
  // engine reports.
  EXPECT_EQ(engine_->api()->app_version(), "0.1.9");
  // Changing the setting in memory is enough for the next api() call to use it. The trailing slash
  // is dropped, which lets paths beginning with "/" be appended without doubling it.
  engine_->inner().lock()->settings.server = "http://127.0.0.1:2/";
  EXPECT_EQ(engine_->api()->base_url(), "http://127.0.0.1:2");
}

// The text lives in one buffer per thread, so the returned pointer is good only until the next
// call on that thread. Callers must turn it into a reply before asking for another body; a braced
// list does so because its elements are evaluated from left to right.
const char* link_start_body(const char* code, const char* poll) {
  static thread_local std::string body;
  body = json{{"code", code}, {"pollToken", poll}, {"expiresIn", 600}, {"linkUrl", "https://example.test/link"}}.dump();
  return body.c_str();
}

TEST_F(EngineOps, LinkStartKeepsTheLatestLink) {
  write_settings(service_settings());
  start();
  // The replies are served in order, one for each start: two links, then a 503. The third start
  // therefore fails while the second link is still pending.
  service_.on_sequence("POST", "/api/v1/link/start",
                       {Reply::json(link_start_body("AAAA", "poll-1")), Reply::json(link_start_body("BBBB", "poll-2")),
                        Reply::empty(503)});
  service_.on("POST", "/api/v1/link/poll", Reply::json(R"({"status":"pending"})"));

  const auto first = engine_->link_start();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->code, "AAAA");
  const auto second = engine_->link_start();
  ASSERT_TRUE(second);
  // A new start replaces the pending link, so the first code can no longer be polled from here.
  EXPECT_EQ(engine_->inner().lock()->pending_link, *second);

  // A failed start changes nothing.
  const auto failed = engine_->link_start();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ApiError(ApiError::ServerFailed{503}));
  EXPECT_EQ(engine_->inner().lock()->pending_link, *second);

  EXPECT_EQ(engine_->link_poll(), "pending");
  const auto requests = service_.requests();
  ASSERT_EQ(requests.back().path, "/api/v1/link/poll");
  // The body holds the second start's poll token and nothing else, which proves that neither the
  // first link nor the failed start is the one being polled. The request has no authorization
  // header, as no device token exists yet.
  EXPECT_EQ(json::parse(requests.back().body), json({{"pollToken", "poll-2"}}));
  EXPECT_FALSE(requests.back().header("authorization"));
}

TEST_F(EngineOps, LinkPollAnswers) {
  write_settings(service_settings());
  start();
  // Sets the reply for the poll path and polls once. The newest reply is the one that answers, so
  // each call below stands for one answer of the server.
  const auto poll_with = [&](Reply reply) {
    service_.on("POST", "/api/v1/link/poll", std::move(reply));
    return engine_->link_poll();
  };
  // The lock lasts for this one expression. Holding it across link_poll() would block, since the
  // operation needs the engine state too.
  const auto pending_link = [&] { return engine_->inner().lock()->pending_link.has_value(); };

  // Without a started link: "expired" without a request.
  EXPECT_EQ(engine_->link_poll(), "expired");
  // The missing link is noticed before the web service is asked; the count of zero tells this
  // apart from a server that answered "expired".
  EXPECT_EQ(service_.request_count(), 0u);

  service_.on("POST", "/api/v1/link/start", Reply::json(link_start_body("CODE", "poll")));
  ASSERT_TRUE(engine_->link_start());

  EXPECT_EQ(poll_with(Reply::json(R"({"status":"pending"})")), "pending");
  EXPECT_TRUE(pending_link());

  // "ok" without a token is no link: nothing stored, the page keeps polling.
  for (const char* body : {R"({"status":"ok"})", R"({"status":"ok","token":""})"}) {
    const auto answer = poll_with(Reply::json(body));
    ASSERT_FALSE(answer) << body;
    EXPECT_EQ(answer.error(), "respuesta inesperada del servidor (200: sin token)");
    EXPECT_TRUE(pending_link());
    EXPECT_EQ(credentials_->entry_count(), 0u);
  }

  // Web-service errors keep the link and are not logged.
  const auto server_failed = poll_with(Reply::empty(500));
  ASSERT_FALSE(server_failed);
  EXPECT_EQ(server_failed.error(), "el servidor ha fallado (500)");
  EXPECT_TRUE(pending_link());

  // The store cannot open or cannot write the entry: the link stays.
  credentials_->fail_open = true;
  EXPECT_EQ(poll_with(Reply::json(R"({"status":"ok","token":"secret-1"})")),
            std::unexpected(std::string("no se puede abrir el Administrador de credenciales")));
  credentials_->fail_open = false;
  credentials_->fail_write = true;
  EXPECT_EQ(poll_with(Reply::json(R"({"status":"ok","token":"secret-1"})")),
            std::unexpected(std::string("fake: cannot write")));
  credentials_->fail_write = false;
  EXPECT_TRUE(pending_link());
  // None of the failed attempts logged the link, so the same line found after the success below
  // can only come from that success.
  EXPECT_FALSE(logged("cuenta enlazada"));

  EXPECT_EQ(poll_with(Reply::json(R"({"status":"ok","token":"secret-1"})")), "ok");
  EXPECT_FALSE(pending_link());
  // The secret is stored under the service name and the base URL, the same pair that token() looks
  // up; that is why status() reports linked straight afterwards.
  EXPECT_EQ(credentials_->secret("Quillhaven", service_.base_url()), "secret-1");
  EXPECT_TRUE(logged("cuenta enlazada"));
  EXPECT_TRUE(engine_->status().linked);
  EXPECT_EQ(engine_->link_poll(), "expired") << "the link is used up";

  // The server tells that a link expired.
  ASSERT_TRUE(engine_->link_start());
  EXPECT_EQ(poll_with(Reply::json(R"({"status":"expired"})")), "expired");
  EXPECT_FALSE(pending_link());
  // The count is taken after the server's "expired" and compared after one more poll: the link was
  // dropped, so the second answer comes without a request.
  const std::size_t requests = service_.request_count();
  EXPECT_EQ(engine_->link_poll(), "expired");
  EXPECT_EQ(service_.request_count(), requests);

  // The device token reaches no log line, status record or file of the data folder.
  engine_->save_settings();
  EXPECT_EQ(engine_->status().to_json().find("secret-1"), std::string::npos);
  // The search reads the bytes of each regular file below the data folder, logs included. The save
  // just before makes sure that settings.json is written after the token was received, so a leak
  // into the settings would be found.
  EXPECT_EQ(test::files_containing(data(), "secret-1"), std::vector<fs::path>{});
  EXPECT_EQ(messages(), std::vector<int>{}) << "linking wakes no sync by itself";
}

TEST_F(EngineOps, SetSharing) {
  write_settings(service_settings());
  start();
  // Without a token the call stops before any request, and the page gets the fixed word
  // "not_linked" in place of a server error.
  EXPECT_EQ(engine_->set_sharing(true), std::unexpected(std::string("not_linked")));
  EXPECT_EQ(service_.request_count(), 0u);

  link("tok-s");
  // Three answers for three calls: the server reports another value than the one asked for, then
  // reports none, then refuses with 403.
  service_.on_sequence("PUT", "/api/v1/settings",
                       {Reply::json(R"({"sharing":false})"), Reply::json("{}"), Reply::json("", 403)});
  EXPECT_EQ(engine_->set_sharing(true), false) << "the server's value wins";
  const auto request = service_.requests().back();
  EXPECT_EQ(request.header("authorization"), "Bearer tok-s");
  EXPECT_EQ(json::parse(request.body), json({{"sharing", true}}));
  EXPECT_TRUE(logged("compartir: false"));
  // Byte 0 is SyncNow. messages() empties the channel, so each check sees only what was sent since
  // the one before, and the empty list at the end proves that a refused change wakes no sync.
  EXPECT_EQ(messages(), std::vector<int>{0});

  EXPECT_EQ(engine_->set_sharing(true), true) << "no value reported: the one sent";
  EXPECT_TRUE(logged("compartir: true"));
  EXPECT_EQ(messages(), std::vector<int>{0});

  const auto failed = engine_->set_sharing(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), ApiError(ApiError::Unexpected{403, ""}).fmt());
  EXPECT_EQ(messages(), std::vector<int>{});
}

TEST_F(EngineOps, SetVersionStoresAnyNameAndWakesTheThread) {
  make_install("_classic_");
  make_install("_retail_");
  write_settings(service_settings());
  start();
  // Version folders are taken in name order, so "_classic_" comes before "_retail_" whatever order
  // they were made in.
  EXPECT_EQ(engine_->current_install()->name, "_classic_") << "no version setting: the first";

  engine_->set_version("_retail_");
  EXPECT_EQ(engine_->current_install()->name, "_retail_");
  EXPECT_EQ(load_settings(data() / "settings.json").version, "_retail_");
  // Byte 2 has the folder watch re-made and byte 0 asks for a sync. They are received in that
  // order, so the watch comes before the sync.
  EXPECT_EQ(messages(), (std::vector<int>{2, 0}));

  // The name is stored although no such folder exists. The engine falls back to the first
  // installation without touching the setting, and status() shows the version really in use, not
  // the stored one.
  engine_->set_version("_ptr_");
  EXPECT_EQ(load_settings(data() / "settings.json").version, "_ptr_");
  const auto fallback = engine_->current_install();
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->name, "_classic_");
  EXPECT_EQ(fallback->path, game() / "_classic_");
  EXPECT_EQ(engine_->status().version, "_classic_");
}

TEST_F(EngineOps, CurrentInstallNeedsAGameFolderWithAnInstallation) {
  write_settings(service_settings(false));
  start();
  EXPECT_EQ(engine_->current_install(), std::nullopt);
  // The root is set directly in memory, without set_wow_folder(). The folder is searched on each
  // call, so the installation made two lines below is found with no further operation.
  engine_->inner().lock()->settings.wowRoot = game();
  EXPECT_EQ(engine_->current_install(), std::nullopt) << "no version folder with the addon yet";
  make_install("_retail_", {"B", "A"});
  EXPECT_EQ(engine_->current_install()->name, "_retail_");
  // The accounts were created as B, A and come back sorted by name.
  EXPECT_EQ(engine_->status().accounts, (std::vector<std::string>{"A", "B"}));
}

TEST_F(EngineOps, SetWowFolder) {
  make_install("_classic_");
  make_install("_retail_");
  const fs::path empty = root_ / "elsewhere";
  fs::create_directories(empty / "Interface");  // a folder of the right look, without the addon
  // A folder that looks like a version folder stores its parent. "elsewhere" has an Interface
  // folder, so the root above it is stored even though the addon is missing; "nothing" has no such
  // look and is stored as chosen.
  const struct {
    const char* label;
    fs::path chosen;
    fs::path want_root;
    std::optional<std::string> want_version;
    bool needs_addon;
  } cases[] = {
      {"a version folder stores its parent", game() / "_retail_", game(), "_classic_", false},
      {"the same with a trailing separator", fs::path((game() / "_retail_").string() + "/"), game(), "_classic_",
       false},
      {"the game folder itself", game(), game(), "_classic_", false},
      {"no installation there", empty, root_.path(), std::nullopt, true},
      {"no installation, not a version folder", root_ / "nothing", root_ / "nothing", std::nullopt, true},
  };
  write_settings(service_settings(false));
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // A version left over from another folder must not survive the choice: it becomes the first
    // one found, or none when there is no installation.
    engine_->inner().lock()->settings.version = "_old_";
    const auto answer = engine_->set_wow_folder(c.chosen);
    if (c.needs_addon) {
      // "needs_addon" is an answer for the page and does not undo the choice: the folder is still
      // stored, saved to disk and followed by byte 2, as the checks below confirm for each row.
      EXPECT_EQ(answer, std::unexpected(std::string("needs_addon")));
    } else {
      EXPECT_TRUE(answer);
    }
    {
      auto inner = engine_->inner().lock();
      EXPECT_EQ(inner->settings.wowRoot, c.want_root);
      EXPECT_EQ(inner->settings.version, c.want_version);
      EXPECT_EQ(inner->needs_addon, c.needs_addon);
    }
    const Settings on_disk = load_settings(data() / "settings.json");
    EXPECT_EQ(on_disk.wowRoot, c.want_root);
    EXPECT_EQ(on_disk.version, c.want_version);
    EXPECT_EQ(messages(), std::vector<int>{2});
    EXPECT_EQ(engine_->status().needsAddon, c.needs_addon);
  }
}

TEST_F(EngineOps, DetectWowFindsTheStoredFolderAndClearsNeedsAddon) {
  write_settings(service_settings(false));
  start();
  const fs::path chosen = root_ / "Games" / "World of Warcraft";
  fs::create_directories(chosen);
  // The choice is refused for want of the addon, yet it leaves the folder stored and needs_addon
  // set, which is the state that detection starts from here.
  ASSERT_FALSE(engine_->set_wow_folder(chosen));
  (void)messages();

  // Nothing found: nothing changes, but the settings are saved and the watch re-made.
  fs::remove(data() / "settings.json");
  EXPECT_FALSE(engine_->detect_wow());
  EXPECT_TRUE(engine_->inner().lock()->needs_addon);
  // The file was deleted just before the call, so finding the folder in it again proves that
  // detection saves even when it returns false.
  EXPECT_EQ(load_settings(data() / "settings.json").wowRoot, chosen);
  EXPECT_EQ(messages(), std::vector<int>{2});

  // The addon is installed meanwhile.
  make_install("_retail_", {"ACC"}, chosen);
  // The second version sorts before "_retail_", which makes keeping the known version and taking
  // the first one two different results.
  make_install("_beta_", {"ACC"}, chosen);
  engine_->inner().lock()->settings.version = "_retail_";
  EXPECT_TRUE(engine_->detect_wow());
  {
    auto inner = engine_->inner().lock();
    EXPECT_FALSE(inner->needs_addon);
    EXPECT_EQ(inner->settings.wowRoot, chosen);
    EXPECT_EQ(inner->settings.version, "_retail_") << "a known version is kept";
    inner->settings.version = "_gone_";
  }
  EXPECT_EQ(messages(), std::vector<int>{2});
  EXPECT_TRUE(engine_->detect_wow());
  EXPECT_EQ(engine_->inner().lock()->settings.version, "_beta_") << "else the first found";
  EXPECT_EQ(load_settings(data() / "settings.json").version, "_beta_");
}

// One engine serves all three rows, so each pass first puts back what the last unlink cleared. The
// flag decides only whether the data addon folder goes; deleting a folder that is not there is no
// error.
TEST_F(EngineOps, UnlinkForgetsTheTokenAndTheLastReport) {
  const fs::path version = make_install("_retail_");
  write_settings(service_settings());
  const struct {
    const char* label;
    bool delete_data;
    bool addon_present;
    bool want_addon_after;
  } cases[] = {
      {"keep the data", false, true, true},
      {"delete the data", true, true, false},
      {"delete, nothing there", true, false, false},
  };
  start();
  // From here on each shell call makes another thread take the engine mutex. An unlink that
  // announced its status while still holding the lock would leave the call's name in
  // lock_held_in(), checked after the loop.
  check_engine_lock_free_in_shell_calls();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    link("tok-u");
    if (c.addon_present) {
      test::write_text(data_addon_dir(version) / "Data.lua", "x");
    } else {
      fs::remove_all(data_addon_dir(version));
    }
    State state;
    state.uploaded_by_day[start_time / 86400] = 7;
    {
      // Fills both what unlinking must clear, the last report and the retry time, and what it must
      // keep, the upload records. Empty fields would let the checks below pass without any work
      // done.
      auto inner = engine_->inner().lock();
      inner->last = LastSync{};
      inner->next_retry_at = start_time + 60;
      inner->state = state;
    }
    // Earlier shell calls and the day's log file are dropped, so the exact counts below cover this
    // row's unlink alone.
    shell_->clear();
    fs::remove(data() / "logs" / log_file_name(start_time));

    engine_->unlink(c.delete_data);
    EXPECT_EQ(engine_->token(), std::nullopt);
    EXPECT_EQ(fs::exists(data_addon_dir(version)), c.want_addon_after);
    {
      auto inner = engine_->inner().lock();
      EXPECT_FALSE(inner->last);
      EXPECT_FALSE(inner->next_retry_at);
      EXPECT_EQ(inner->state, state) << "the upload records stay";
      EXPECT_EQ(inner->settings.wowRoot, game());
    }
    EXPECT_EQ(log_lines(), std::vector<std::string>{"cuenta desenlazada"});
    const auto statuses = shell_->statuses();
    ASSERT_EQ(statuses.size(), 1u);
    const json announced = json::parse(statuses[0]);
    EXPECT_EQ(announced["linked"], false);
    EXPECT_EQ(announced["last"], nullptr);
    EXPECT_EQ(announced["nextRetryAt"], nullptr);
    // Without a token the tray asks for attention. The comparison is on the whole list, so a
    // second look set on the way would fail it too.
    EXPECT_EQ(shell_->looks(),
              (std::vector<TrayLook>{{TrayState::NeedsAttention, "Quill Haven: needs attention", false}}));
    EXPECT_EQ(shell_->count("redraw_tray"), 1u);
  }
  EXPECT_EQ(lock_held_in(), std::vector<std::string>{});
}

TEST_F(EngineOps, DismissRestartClearsTheFlagAndAnnounces) {
  write_settings(service_settings());
  start();
  link();
  check_engine_lock_free_in_shell_calls();
  // The flag is set by hand because no sync runs here to raise it.
  engine_->inner().lock()->restart_game = true;
  EXPECT_TRUE(engine_->status().restartWow);
  engine_->dismiss_restart();
  EXPECT_FALSE(engine_->inner().lock()->restart_game);
  ASSERT_EQ(shell_->statuses().size(), 1u);
  EXPECT_EQ(json::parse(shell_->statuses()[0])["restartWow"], false);
  // The calls go in this order: tray first, then the event.
  const auto calls = shell_->calls();
  // Exactly two calls: the size check guards the two indexes below and also rules out a repeated
  // announcement.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].what, "redraw_tray");
  EXPECT_EQ(calls[1].what, "emit_status");
  EXPECT_EQ(lock_held_in(), std::vector<std::string>{});
}

TEST_F(EngineOps, NotifySendsBytesInOrder) {
  start();
  engine_->notify(EngineMessage::SavedVariablesChanged);
  // A raw byte goes through unchanged, even one without a name here. The expected list also fixes
  // the numbers of the named messages: SavedVariablesChanged is 1 and SyncNow is 0.
  engine_->notify(std::uint8_t{7});
  engine_->notify(EngineMessage::SyncNow);
  EXPECT_EQ(messages(), (std::vector<int>{1, 7, 0}));
  receiver_ = EngineChannel::Receiver();  // the receiving end is gone: sends are dropped quietly
  engine_->notify(EngineMessage::SyncNow);
}

TEST_F(EngineOps, StatusGathersSettingsFlagsAndRecords) {
  make_install("_retail_", {"ONE", "TWO"});
  make_install("_classic_", {"OLD"});
  Settings s = service_settings();
  s.version = "_retail_";
  s.language = "es";
  s.autostart = false;
  s.onboarded = true;
  s.autoUpdate = false;
  s.goldBook = false;
  write_settings(s);
  State state;
  state.uploaded_by_day[start_time / 86400] = 2;
  // Yesterday's 5 must appear nowhere: today's count reads only the current day, giving 2, and the
  // total counts the recorded sessions, one for ONE and two for TWO, giving 3.
  state.uploaded_by_day[start_time / 86400 - 1] = 5;
  state.scans["_retail_/ONE/gm1-Horde"] = start_time - 30;
  state.record_session("_retail_/ONE", "s-a", start_time - 900);
  state.record_session("_retail_/TWO", "s-b", start_time - 800);
  state.record_session("_retail_/TWO", "s-c", start_time - 700);
  ASSERT_TRUE(save_state(state, data() / "state.json"));
  start();
  link("tok-status");
  LastSync last;
  last.at = start_time - 5;
  last.problem = SyncProblem::Offline{"x"};
  {
    // These fields are set by hand under one lock, and no engine thread is running that could
    // change them before status() reads them.
    auto inner = engine_->inner().lock();
    inner->last = last;
    inner->next_retry_at = start_time + 60;
    inner->update_ready = "0.2.0";
    inner->syncing = true;
    inner->restart_game = true;
  }

  Status want;
  want.onboarded = true;
  want.linked = true;
  want.language = "es";
  want.autostart = false;
  want.autoUpdate = false;
  want.goldBook = false;
  want.server = service_.base_url();
  want.devBuild = true;
  want.wowRoot = game().string();
  want.versions = {{"_classic_"}, {"_retail_"}};
  want.version = "_retail_";
  // Only the accounts of the chosen version are listed, so OLD, which belongs to "_classic_", is
  // left out although its version appears in the list above.
  want.accounts = {"ONE", "TWO"};
  want.syncing = true;
  want.last = last;
  want.nextRetryAt = start_time + 60;
  want.uploadedToday = 2;
  want.uploadedTotal = 3;
  want.lastScan = start_time - 30;
  want.restartWow = true;
  want.updateReady = "0.2.0";
  // Both texts are parsed first, so key order and spacing do not matter. The next line compares
  // the records themselves.
  EXPECT_EQ(json::parse(engine_->status().to_json()), json::parse(want.to_json()));
  EXPECT_EQ(engine_->status(), want);
  EXPECT_EQ(engine_->status().to_json().find("tok-status"), std::string::npos);

  // The next day counts nothing as today's.
  wall_ = start_time + 86400;
  // The clock is read on each status() call. One day later the key is 20156, which has no entry,
  // so the count is 0 while the old records stay.
  EXPECT_EQ(engine_->status().uploadedToday, 0u);
}

TEST_F(EngineOps, FailedSettingsSaveIsLogged) {
  write_settings(service_settings());
  start();
  // A folder where the file should be makes the rename fail.
  fs::remove(data() / "settings.json");
  fs::create_directories(data() / "settings.json" / "x");
  engine_->set_version("_retail_");
  const auto lines = log_lines();
  // The failed save raises no error to the caller, so this single log line is its only trace. Just
  // the fixed start and the closing bracket are compared, as the reason between them depends on
  // the system.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("no se pueden guardar los ajustes: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(")")) << lines[0];
  EXPECT_EQ(engine_->inner().lock()->settings.version, "_retail_") << "kept in memory";
}

}  // namespace
}  // namespace qh
