// The engine thread end to end: the real web-service client against the test web service, a
// game folder on disk, the real directory watch, and the timings shrunk.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine_fixture.hpp"
#include "own_game_name.hpp"
#include "support/child_process.hpp"
#include "support/os.hpp"
#include "sync_support.hpp"

namespace qh {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test::RecordedRequest;
using test::Reply;
using testing::accept_all_sessions;
using Clock = std::chrono::steady_clock;

// The sync tests' game folder: two accounts with sessions, scans and gold books.
const fs::path kSyncData =
    fs::path(QH_TEST_DATA).parent_path().parent_path().parent_path() / "core" / "tests" / "data" / "sync";
constexpr std::int64_t kFixtureTime = 1741600000;  // the time those records are meant for

const std::string kCommunity = R"({"v":1,"member":false,"farms":[]})";

// A process that looks like the game of a version folder: a copy of the test helper named as a
// game inside it, started with its full path (as a game under Wine shows up in /proc). The name is
// this test program's own, so that games of other test programs never count here.
class FakeGame {
 public:
  explicit FakeGame(const fs::path& version_folder) : exe_(version_folder / test::own_game_name()) {
    fs::copy_file(QH_TEST_HELPER, exe_, fs::copy_options::overwrite_existing);
  }
  void start() {
    auto child = test::ChildProcess::start(exe_, {"sleep", "60"});
    ASSERT_TRUE(child) << child.error();
    child_.emplace(std::move(*child));
  }
  void stop() { child_.reset(); }

 private:
  fs::path exe_;
  std::optional<test::ChildProcess> child_;
};

class EngineThread : public test::EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    service_.on("GET", "/api/v1/community", [this](const RecordedRequest&) {
      std::lock_guard lock(mutex_);
      community_times_.push_back(Clock::now());
      const std::size_t n = community_times_.size();
      return community_reply_ ? community_reply_(n) : Reply::json(kCommunity);
    });
    service_.on("POST", "/api/v1/sessions", accept_all_sessions);
    service_.on("POST", "/api/v1/scans", Reply::json(R"({"shared":true,"results":[{"status":"accepted"}]})"));
    service_.on("POST", "/api/v1/gold", Reply::json(R"({"saved":1,"rejected":[]})"));
    service_.on("GET", "/api/v1/prices", Reply::json(test::read_text(kSyncData / "prices.json")));
  }

  void TearDown() override {
    if (engine_) engine_->close_channel();
    if (thread_.joinable()) thread_.join();
  }

  // Timings in which one second of the program lasts `second`; the wall clock runs at the same
  // pace from `wall_` on, so both clocks agree.
  EngineOptions scaled(std::chrono::nanoseconds second) {
    EngineOptions o = options();
    o.timings.second = second;
    const auto origin = Clock::now();
    const std::int64_t base = wall_.load();
    o.wall_clock = [origin, base, second] {
      return base + static_cast<std::int64_t>((Clock::now() - origin) / second);
    };
    return o;
  }

  // Timings as `scaled` gives them, but both clocks stand still until `step` moves them on: what
  // the thread does at a time no longer depends on how fast this machine runs it. The thread
  // still waits on the real clock for as long as its next deadline seems away, so it sees a
  // step within one minute tick.
  EngineOptions manual(std::chrono::nanoseconds second) {
    EngineOptions o = options();
    o.timings.second = second;
    second_ = second;
    const std::int64_t base = wall_.load();
    o.monotonic_clock = [this] {
      ++clock_reads_;
      return manual_now();
    };
    o.wall_clock = [this, base, second] { return base + static_cast<std::int64_t>((manual_now() - origin_) / second); };
    return o;
  }
  Clock::time_point manual_now() const { return origin_ + Clock::duration(offset_.load()); }

  // Moves the clocks of `manual` on and waits until the thread has done the tick or sync this
  // brings: both first read the token, and the thread reads its monotonic clock only between
  // pieces of work, twice more at the latest once the tick is over.
  [[nodiscard]] bool step(std::chrono::seconds by = 60s) {
    const int ticks = credentials_->reads();
    offset_ += std::chrono::duration_cast<Clock::duration>(second_ * by.count()).count();
    if (!wait_for([&] { return credentials_->reads() > ticks; })) return false;
    const int reads = clock_reads_.load();
    return wait_for([&] { return clock_reads_.load() >= reads + 2; });
  }

  static bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    const auto until = Clock::now() + limit;
    while (!done()) {
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(2ms);
    }
    return true;
  }

  // The program times of the log lines that begin with `prefix`, as seconds of the day.
  std::vector<std::int64_t> stamps(const std::string& prefix) const {
    std::vector<std::int64_t> out;
    for (const std::string& line : timed_log_lines()) {
      if (line.size() < 9 || line.compare(9, prefix.size(), prefix) != 0) continue;
      out.push_back(std::stoll(line.substr(0, 2)) * 3600 + std::stoll(line.substr(3, 2)) * 60 +
                    std::stoll(line.substr(6, 2)));
    }
    return out;
  }
  static std::int64_t day_time(std::int64_t unix_seconds) { return unix_seconds % 86400; }

  void run(EngineOptions o) {
    start(std::move(o));
    thread_ = std::thread(Engine::run, engine_, std::move(receiver_));
  }

  void copy_sync_game() {
    fs::create_directories(game());
    fs::copy(kSyncData / "game", game(), fs::copy_options::recursive);
  }

  std::optional<std::string> log_line_starting(const std::string& prefix) const {
    for (const std::string& line : log_lines()) {
      if (line.starts_with(prefix)) return line;
    }
    return std::nullopt;
  }

  std::size_t community_requests() {
    std::lock_guard lock(mutex_);
    return community_times_.size();
  }
  std::vector<Clock::time_point> community_times() {
    std::lock_guard lock(mutex_);
    return community_times_;
  }
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds limit = 10s) {
    return wait_for([&] { return community_requests() >= n; }, limit);
  }
  void set_community(std::function<Reply(std::size_t)> reply) {
    std::lock_guard lock(mutex_);
    community_reply_ = std::move(reply);
  }

  // An installation whose account folder the engine watches. Wine's subtree watch misses folders that
  // were there before it started, and on a busy machine now and then a save into folders made after it
  // started (Windows sees them all); so under Wine the account folder starts empty and the tests save
  // into it directly: see watched_save().
  fs::path make_watched_install(const std::string& name) {
    if (!test::under_wine()) return make_install(name);
    const fs::path version = make_install(name, {});
    fs::create_directories(version / "WTF" / "Account");
    return version;
  }
  // The SavedVariables file a change test writes; under Wine, a file of that name in the watched
  // account folder itself (any Quillhaven.lua below it counts as a save).
  fs::path watched_save() const {
    if (test::under_wine()) return game() / "_retail_" / "WTF" / "Account" / "Quillhaven.lua";
    return saved_variables();
  }

  fs::path saved_variables(const std::string& version = "_retail_", const std::string& account = "ACC") const {
    return game() / version / "WTF" / "Account" / account / "SavedVariables" / "Quillhaven.lua";
  }

  std::thread thread_;
  std::mutex mutex_;
  std::vector<Clock::time_point> community_times_;
  std::function<Reply(std::size_t)> community_reply_;
  const Clock::time_point origin_ = Clock::now();
  std::atomic<Clock::duration::rep> offset_{0};
  std::atomic<int> clock_reads_{0};
  std::chrono::nanoseconds second_{1s};
};

TEST_F(EngineThread, SyncAtStartUploadsSavesAndAnnounces) {
  wall_ = kFixtureTime;
  copy_sync_game();
  write_settings(service_settings());
  link("tok-e2e-7f3a");
  check_engine_lock_free_in_shell_calls();
  run(options());

  ASSERT_TRUE(wait_for_settled(1));
  ASSERT_EQ(community_requests(), 1u);

  // The page first learns that a sync runs, then its result; the tray follows.
  const auto statuses = shell_->statuses();
  ASSERT_GE(statuses.size(), 2u);
  const json first = json::parse(statuses[0]);
  EXPECT_EQ(first["syncing"], true);
  const json done = settled_statuses().at(0);
  EXPECT_EQ(done["linked"], true);
  EXPECT_GT(done["uploadedTotal"].get<int>(), 0);
  EXPECT_EQ(done["last"]["accounts"].size(), 2u);
  EXPECT_EQ(done["last"]["problem"], nullptr);
  EXPECT_EQ(done["restartWow"], true) << "the data addon folder was created";
  EXPECT_EQ(done["nextRetryAt"], nullptr);
  const auto looks = shell_->looks();
  ASSERT_GE(looks.size(), 2u);
  EXPECT_EQ(looks.front().state, TrayState::Syncing);
  EXPECT_EQ(looks[1].state, TrayState::UpToDate);

  // state.json holds the uploads; the summary is in the log.
  const State saved = load_state(data() / "state.json");
  EXPECT_EQ(saved.uploaded_total(), done["uploadedTotal"].get<std::uint64_t>());
  EXPECT_TRUE(fs::exists(game() / "_retail_" / "Interface" / "AddOns" / "QuillhavenData" / "Data.lua"));
  const auto lines = log_lines();
  const auto summary = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return l.starts_with("sincronizado: 2 cuentas, "); });
  ASSERT_NE(summary, lines.end()) << log_text();
  EXPECT_TRUE(summary->ends_with(", sin problemas")) << *summary;

  // The token went only to the web service.
  for (const RecordedRequest& r : service_.requests()) EXPECT_EQ(r.header("authorization"), "Bearer tok-e2e-7f3a");
  EXPECT_EQ(test::files_containing(data(), "tok-e2e-7f3a"), std::vector<fs::path>{});
  EXPECT_EQ(test::files_containing(game(), "tok-e2e-7f3a"), std::vector<fs::path>{});
  for (const std::string& s : shell_->statuses()) EXPECT_EQ(s.find("tok-e2e-7f3a"), std::string::npos);

  engine_->close_channel();
  thread_.join();
  EXPECT_EQ(lock_held_in(), std::vector<std::string>{});
}

TEST_F(EngineThread, BurstOfSavesGivesOneSyncAfterTheQuietPeriod) {
  make_watched_install("_retail_");
  write_settings(service_settings());
  link();
  run(scaled(100ms));  // quiet period 300 ms, tick 6 s
  ASSERT_TRUE(wait_for_settled(1));
  ASSERT_EQ(community_requests(), 1u);

  Clock::time_point last_write;
  for (int i = 0; i < 5; ++i) {
    last_write = Clock::now();  // before the write: the engine may hear of it before it returns
    test::write_text(watched_save(), "QuillhavenDB = { n = " + std::to_string(i) + " }\n");
    std::this_thread::sleep_for(40ms);
  }
  ASSERT_TRUE(wait_for_requests(2));
  const auto times = community_times();
  EXPECT_GE(times[1] - last_write, 300ms) << "not before the quiet period after the last save";
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(community_requests(), 2u);

  // Other files below the account folder do not count.
  test::write_text(watched_save().parent_path() / "Other.lua", "x = 1\n");
  test::write_text(watched_save().parent_path() / "Quillhaven.lua.bak", "x = 1\n");
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(community_requests(), 2u);
}

TEST_F(EngineThread, ChangeDuringASyncGivesOneMoreSyncAfterIt) {
  make_watched_install("_retail_");
  write_settings(service_settings());
  link();
  // The save comes while the first sync waits for its answer.
  std::atomic<bool> syncing_then{false};
  set_community([this, &syncing_then](std::size_t n) {
    Reply r = Reply::json(kCommunity);
    if (n == 1) {
      syncing_then = engine_->inner().lock()->syncing;
      test::write_text(watched_save(), "QuillhavenDB = { changed = true }\n");
      r.delay = 400ms;
    }
    return r;
  });
  run(scaled(50ms));  // quiet period 150 ms
  ASSERT_TRUE(wait_for_requests(2));
  EXPECT_TRUE(syncing_then);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(community_requests(), 2u);
}

TEST_F(EngineThread, RetryDelaysGrowAndResetAfterASyncThatIsNotOffline) {
  make_install("_retail_");
  write_settings(service_settings());
  link();
  // Five server failures, a success, another failure, then success.
  set_community([](std::size_t n) { return n <= 5 || n == 7 ? Reply::empty(503) : Reply::json(kCommunity); });
  const std::int64_t frozen = wall_.load();
  EngineOptions o = scaled(200us);  // retries after 12, 60, 180 and 720 ms
  o.wall_clock = [frozen] { return frozen; };
  o.timings.tick = std::chrono::seconds(1'000'000);
  run(std::move(o));

  ASSERT_TRUE(wait_for_settled(6, 20s));
  engine_->notify(EngineMessage::SyncNow);
  ASSERT_TRUE(wait_for_settled(7, 20s));
  const auto settled = settled_statuses();
  std::vector<json> retries;
  for (std::size_t i = 0; i < 7; ++i) retries.push_back(settled[i]["nextRetryAt"]);
  EXPECT_EQ(retries, (std::vector<json>{frozen + 60, frozen + 300, frozen + 900, frozen + 3600, frozen + 3600, nullptr,
                                        frozen + 60}));
  EXPECT_EQ(settled[0]["last"]["problem"]["kind"], "offline");
  EXPECT_EQ(settled[5]["last"]["problem"], nullptr);

  // Each retry waited at least its delay.
  const auto times = community_times();
  ASSERT_GE(times.size(), 7u);
  const std::chrono::microseconds delays[] = {12ms, 60ms, 180ms, 720ms, 720ms};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_GE(times[i + 1] - times[i], delays[i]) << i;
}

TEST_F(EngineThread, UnlinkedAnswerDeletesTheTokenAndStopsRequests) {
  make_install("_retail_");
  write_settings(service_settings());
  link("tok-gone");
  set_community([](std::size_t) { return Reply::json(R"({"error":"unauthorized"})", 401); });
  run(scaled(1ms));
  ASSERT_TRUE(wait_for_settled(1));
  EXPECT_TRUE(logged("el token ya no vale: hay que enlazar otra vez")) << log_text();
  EXPECT_EQ(credentials_->secret("Quillhaven", service_.base_url()), std::nullopt);
  const json after = settled_statuses().at(0);
  EXPECT_EQ(after["linked"], false);
  EXPECT_EQ(after["last"]["problem"]["kind"], "needsLink");
  EXPECT_EQ(after["nextRetryAt"], nullptr);
  EXPECT_EQ(shell_->looks().back().state, TrayState::NeedsAttention);

  // A requested sync answers nothing now, but still announces a status.
  const std::size_t requests = service_.request_count();
  engine_->notify(EngineMessage::SyncNow);
  ASSERT_TRUE(wait_for_settled(2));
  std::this_thread::sleep_for(150ms);  // a few minute ticks too
  EXPECT_EQ(service_.request_count(), requests);
}

// A redirected request goes without the token, so the 401 it meets there never unlinks the PC; a 401
// to the request itself still does.
TEST_F(EngineThread, A401AfterARedirectKeepsTheToken) {
  make_install("_retail_");
  write_settings(service_settings());
  link("tok-kept");
  test::FakeService other;
  const Reply refused = Reply::json(R"({"error":"unauthorized"})", 401);
  service_.on("GET", "/api/v1/moved", refused);
  other.on("GET", "/api/v1/moved", refused);
  const std::string redirects[] = {"/api/v1/moved", other.base_url() + "/api/v1/moved"};
  set_community([&](std::size_t n) { return Reply::redirect(redirects[(n - 1) % 2], 301); });
  run(manual(1ms));  // no tick comes between the passes
  for (std::size_t pass = 1; pass <= 2; ++pass) {
    SCOPED_TRACE(pass == 1 ? "same server" : "other server");
    if (pass > 1) engine_->notify(EngineMessage::SyncNow);
    ASSERT_TRUE(wait_for_settled(pass));
    EXPECT_FALSE(logged("el token ya no vale: hay que enlazar otra vez")) << log_text();
    EXPECT_EQ(credentials_->secret("Quillhaven", service_.base_url()), std::optional<std::string>("tok-kept"));
    const json status = settled_statuses().at(pass - 1);
    EXPECT_EQ(status["linked"], true);
    EXPECT_EQ(status["last"]["problem"], (json{{"kind", "other"}, {"detail", "401 unauthorized"}}));
  }
  EXPECT_EQ(community_requests(), 2u);
  ASSERT_EQ(other.request_count(), 1u);
  EXPECT_EQ(other.requests()[0].header_count("authorization"), 0u);
  for (const RecordedRequest& r : service_.requests()) {
    EXPECT_EQ(r.header_count("authorization"), r.path == "/api/v1/community" ? 1u : 0u) << r.path;
  }

  set_community([&](std::size_t) { return refused; });
  engine_->notify(EngineMessage::SyncNow);
  ASSERT_TRUE(wait_for_settled(3));
  EXPECT_TRUE(logged("el token ya no vale: hay que enlazar otra vez")) << log_text();
  EXPECT_EQ(credentials_->secret("Quillhaven", service_.base_url()), std::nullopt);
  EXPECT_EQ(settled_statuses().at(2)["last"]["problem"]["kind"], "needsLink");
}

TEST_F(EngineThread, NoRequestsWithoutATokenOrAnInstallation) {
  const struct {
    const char* label;
    bool token;
    bool install;
  } cases[] = {{"no token", false, true}, {"no installation", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.install) make_install("_retail_");
    write_settings(service_settings(c.install));
    if (c.token) link();
    shell_->clear();
    run(scaled(1ms));  // a minute tick every 60 ms
    ASSERT_TRUE(wait_for_settled(1));
    engine_->notify(EngineMessage::SyncNow);
    ASSERT_TRUE(wait_for_settled(2)) << "a status after every full-sync step";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(service_.request_count(), 0u);
    EXPECT_EQ(settled_statuses().at(0)["last"], nullptr);
    engine_->close_channel();
    thread_.join();
    engine_.reset();
    fs::remove_all(game());
    credentials_->remove({"Quillhaven", service_.base_url()}).value();
  }
}

TEST_F(EngineThread, MessageTwoRecreatesTheWatch) {
  if (test::under_wine()) {
    GTEST_SKIP() << "Wine gap: a watched folder that is removed stays until the watch lets go of it, and the "
                    "watch is not told, so the old watch goes on seeing what is written there";
  }
  make_install("_retail_");
  make_install("_classic_");
  Settings s = service_settings();
  s.version = "_retail_";
  write_settings(s);
  link();
  EngineOptions o = scaled(50ms);                    // quiet period 150 ms
  o.timings.tick = std::chrono::seconds(1'000'000);  // no minute tick looks for a missing folder here
  run(std::move(o));
  ASSERT_TRUE(wait_for_requests(1));
  test::write_text(saved_variables(), "QuillhavenDB = { a = 1 }\n");
  ASSERT_TRUE(wait_for_requests(2));

  // The account folder is removed (a removal counts as a change) and made again: the watch
  // went with it, and until something looks again, nothing watches the new one.
  const fs::path accounts = game() / "_retail_" / "WTF" / "Account";
  fs::remove_all(accounts);
  ASSERT_TRUE(wait_for_requests(3));
  test::write_text(saved_variables(), "QuillhavenDB = { a = 2 }\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(community_requests(), 3u);

  // Message 2 sets the watch up again for the same folder. The thread handles its messages in
  // order and sets the watch up before it waits for the next one: once the sync asked for after
  // it runs, the new watch is there.
  engine_->notify(EngineMessage::WatchAgain);
  engine_->notify(EngineMessage::SyncNow);
  ASSERT_TRUE(wait_for_requests(4));
  test::write_text(saved_variables(), "QuillhavenDB = { a = 3 }\n");
  ASSERT_TRUE(wait_for_requests(5));

  // Any byte other than 0 and 1 does the same.
  fs::remove_all(accounts);
  ASSERT_TRUE(wait_for_requests(6));
  test::write_text(saved_variables(), "QuillhavenDB = { a = 4 }\n");
  engine_->notify(std::uint8_t{255});
  engine_->notify(EngineMessage::SyncNow);
  ASSERT_TRUE(wait_for_requests(7));
  test::write_text(saved_variables(), "QuillhavenDB = { a = 5 }\n");
  ASSERT_TRUE(wait_for_requests(8));

  // Choosing the other version moves the watch there (and syncs at once).
  engine_->set_version("_classic_");
  ASSERT_TRUE(wait_for_requests(9));
  test::write_text(saved_variables("_classic_"), "QuillhavenDB = { b = 1 }\n");
  ASSERT_TRUE(wait_for_requests(10));
  test::write_text(saved_variables("_retail_"), "QuillhavenDB = { a = 6 }\n");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(community_requests(), 10u);
}

// The player resets the interface by deleting WTF, or renames the account folder away and back;
// the game writes it again on its next save. Saves after that sync again.
TEST_F(EngineThread, WatchOutlivesItsAccountFolder) {
  if (test::under_wine()) {
    GTEST_SKIP() << "Wine gap: a watched folder that is removed stays until the watch lets go of it, and the "
                    "watch is not told";
  }
  make_watched_install("_retail_");
  write_settings(service_settings());
  link();
  run(scaled(5ms));  // quiet period 15 ms, tick 300 ms
  ASSERT_TRUE(wait_for_requests(1));
  // The game saves every so often until a sync follows.
  const auto saves_bring_sync = [&] {
    const std::size_t before = community_requests();
    for (int i = 0; i < 200 && community_requests() == before; ++i) {
      test::write_text(watched_save(), "QuillhavenDB = { n = " + std::to_string(i) + " }\n");
      wait_for_requests(before + 1, 50ms);
    }
    return community_requests() > before;
  };

  const fs::path wtf = game() / "_retail_" / "WTF";
  fs::remove_all(wtf);
  ASSERT_TRUE(wait_for_requests(2)) << "the removal of the file counts as a change";
  EXPECT_TRUE(saves_bring_sync()) << "after WTF was deleted";

  const fs::path accounts = wtf / "Account";
  fs::rename(accounts, wtf / "Account.away");
  fs::rename(wtf / "Account.away", accounts);
  EXPECT_TRUE(saves_bring_sync()) << "after the folder was renamed away and back";
  EXPECT_FALSE(log_line_starting("no se puede vigilar")) << log_text();
}

// On a fresh install the game makes WTF\Account only when it first runs.
TEST_F(EngineThread, AccountFolderThatAppearsLaterIsWatchedFromTheNextTick) {
  make_install("_retail_", {});
  write_settings(service_settings());
  link();
  EngineOptions o = manual(500us);
  o.timings.quiet = std::chrono::seconds(0);  // a save syncs at once, with the clocks standing still
  run(std::move(o));
  ASSERT_TRUE(wait_for_settled(1));

  const fs::path accounts = game() / "_retail_" / "WTF" / "Account";
  fs::create_directories(accounts);
  test::write_text(watched_save(), "QuillhavenDB = { n = 1 }\n");
  std::this_thread::sleep_for(200ms);  // a few turns of the loop, but no minute tick
  EXPECT_EQ(community_requests(), 1u) << "not watched before the tick";

  ASSERT_TRUE(step());
  test::write_text(watched_save(), "QuillhavenDB = { n = 2 }\n");
  EXPECT_TRUE(wait_for_requests(2));
  EXPECT_FALSE(log_line_starting("no se puede vigilar")) << log_text();
}

TEST_F(EngineThread, HourlySyncAndPriceTicksWhileTheGameRuns) {
  wall_ = kFixtureTime;
  copy_sync_game();
  write_settings(service_settings());
  link();
  FakeGame game_process(game() / "_retail_");
  EngineOptions o = manual(500us);  // a minute tick within 30 ms of a step
  o.timings.while_running = std::chrono::seconds(1200);
  run(std::move(o));
  ASSERT_TRUE(wait_for_settled(1));
  const auto price_requests = [&] {
    std::size_t n = 0;
    for (const auto& r : service_.requests()) n += r.path == "/api/v1/prices" ? 1 : 0;
    return n;
  };
  EXPECT_EQ(price_requests(), 1u) << "the first sync asks for prices";
  const auto syncs = [&](std::size_t n) { return wait_for([&] { return stamps("sincronizado: ").size() >= n; }); };

  // The game starts when the last full sync is already longer ago than the while-running
  // period: the first tick that sees it fetches prices and brings the full sync forward to now.
  ASSERT_TRUE(step(1300s));
  EXPECT_EQ(community_requests(), 1u);
  game_process.start();
  ASSERT_TRUE(wait_for([&] { return game_running(game() / "_retail_"); }));
  ASSERT_TRUE(step());
  const std::int64_t opened = kFixtureTime + 1360;
  ASSERT_TRUE(syncs(2)) << log_text();
  EXPECT_EQ(log_line_starting("precios (WoW ha arrancado): "), "precios (WoW ha arrancado): 3 casas") << log_text();
  EXPECT_EQ(stamps("precios (WoW ha arrancado): "), std::vector<std::int64_t>{day_time(opened)});
  EXPECT_TRUE(logged("WoW abierto (_retail_)")) << log_text();
  EXPECT_EQ(stamps("WoW abierto: sincronización de cada hora"), std::vector<std::int64_t>{day_time(opened)});
  EXPECT_EQ(price_requests(), 2u) << "the full sync right after needs no prices of its own";

  // While it stays open: prices again 15 minutes after the last request, and a full sync at the
  // first tick the while-running period after the last one.
  for (int minute = 1; minute <= 20; ++minute) ASSERT_TRUE(step()) << minute;
  ASSERT_TRUE(syncs(3)) << log_text();
  EXPECT_EQ(log_line_starting("precios (WoW lleva 15 min abierto): "), "precios (WoW lleva 15 min abierto): 3 casas")
      << log_text();
  EXPECT_EQ(stamps("precios (WoW lleva 15 min abierto): "), std::vector<std::int64_t>{day_time(opened + 900)});
  EXPECT_EQ(stamps("sincronizado: "),
            (std::vector<std::int64_t>{day_time(kFixtureTime), day_time(opened), day_time(opened + 1200)}));

  // Once the game is closed, the next full sync is the periodic one again.
  game_process.stop();
  ASSERT_TRUE(step());
  EXPECT_TRUE(logged("WoW cerrado (_retail_)")) << log_text();
  for (int minute = 2; minute <= 21; ++minute) ASSERT_TRUE(step()) << minute;
  EXPECT_EQ(community_requests(), 3u);
  ASSERT_TRUE(step(std::chrono::seconds(21600 - 21 * 60)));
  ASSERT_TRUE(syncs(4)) << log_text();
  EXPECT_EQ(stamps("sincronizado: ").back(), day_time(opened + 1200 + 21600));
  EXPECT_EQ(community_requests(), 4u);
}

TEST_F(EngineThread, SleepsUntilItsNextDeadline) {
  make_install("_retail_");
  write_settings(service_settings());
  link();
  std::atomic<int> clock_reads{0};
  const auto counted = [&](std::chrono::seconds tick) {
    EngineOptions o = scaled(1ms);
    o.timings.tick = tick;
    o.monotonic_clock = [&clock_reads] {
      ++clock_reads;
      return Clock::now();
    };
    return o;
  };

  // Nothing is due for ten seconds after the first sync: once the thread has looked at the
  // clock after announcing its result, it does not look again.
  std::atomic<int> reads_at_status{0};
  shell_->on_call = [&](const std::string& what) {
    if (what == "emit_status") reads_at_status = clock_reads.load();
  };
  run(counted(std::chrono::seconds(10'000)));
  ASSERT_TRUE(wait_for_settled(1));
  const int settled_at = reads_at_status.load();
  ASSERT_TRUE(wait_for([&] { return clock_reads.load() > settled_at; }));
  const int before = clock_reads.load();
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(clock_reads.load(), before);
  engine_->close_channel();
  thread_.join();
  shell_->on_call = nullptr;

  // A tick every 250 ms: one turn per tick (each reads the token once) and a handful of clock
  // reads per turn.
  const std::size_t requests = community_requests();
  shell_->clear();
  run(counted(std::chrono::seconds(250)));
  ASSERT_TRUE(wait_for_settled(1));
  const int ticks_from = credentials_->reads();
  const int reads_from = clock_reads.load();
  ASSERT_TRUE(wait_for([&] { return credentials_->reads() >= ticks_from + 4; }));
  const int reads = clock_reads.load() - reads_from;
  EXPECT_GE(reads, 4);
  EXPECT_LE(reads, 6 * 4);
  EXPECT_EQ(community_requests(), requests + 1);
}

TEST_F(EngineThread, SyncLendsTheStateOutAndAlwaysPutsItBack) {
  make_install("_retail_");
  write_settings(service_settings());
  State state;
  state.record_session("_retail_/ACC", "old", start_time - 100);
  state.scans["_retail_/ACC/gm1-Horde"] = start_time - 50;
  ASSERT_TRUE(save_state(state, data() / "state.json"));
  set_community([](std::size_t) {
    Reply r = Reply::empty(503);
    r.delay = 300ms;
    return r;
  });
  start();
  EXPECT_EQ(engine_->sync(), std::nullopt) << "no token";
  EXPECT_EQ(service_.request_count(), 0u);
  link();

  std::optional<Status> meanwhile;
  std::thread watcher([&] {
    ASSERT_TRUE(wait_for_requests(1));
    meanwhile = engine_->status();
  });
  const auto report = engine_->sync();
  watcher.join();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->problem, SyncProblem(SyncProblem::Offline{"error 503 del servidor"}));
  ASSERT_TRUE(meanwhile);
  EXPECT_TRUE(meanwhile->syncing);
  EXPECT_EQ(meanwhile->uploadedTotal, 0u);
  EXPECT_EQ(meanwhile->lastScan, std::nullopt);
  {
    auto inner = engine_->inner().lock();
    EXPECT_EQ(inner->state, state);
    EXPECT_FALSE(inner->syncing);
    EXPECT_EQ(inner->last, report);
  }
  EXPECT_EQ(load_state(data() / "state.json"), state);
  EXPECT_TRUE(
      logged("sincronizado: 1 cuentas, 0 subidas, 0 escaneos, uploadedThrough 0, "
             "Offline(\"error 503 del servidor\")"))
      << log_text();
  // Syncing shows in the tray and the page first, then the outcome.
  const auto looks = shell_->looks();
  ASSERT_EQ(looks.size(), 1u);
  EXPECT_EQ(looks[0].state, TrayState::Syncing);
}

TEST_F(EngineThread, FailedStateSaveIsLoggedAndTheRecordsStayInMemory) {
  wall_ = kFixtureTime;
  copy_sync_game();
  write_settings(service_settings());
  link();
  fs::create_directories(data() / "state.json" / "x");
  start();
  const auto report = engine_->sync();
  ASSERT_TRUE(report);
  const auto line = log_line_starting("no se puede guardar state.json: ");
  ASSERT_TRUE(line) << log_text();
  EXPECT_TRUE(line->ends_with(")")) << *line;
  EXPECT_GT(engine_->inner().lock()->state.uploaded_total(), 0u);
  EXPECT_TRUE(engine_->inner().lock()->restart_game);
  EXPECT_TRUE(engine_->status().restartWow);
}

TEST_F(EngineThread, TickFetchesPricesWhenTheGameStarts) {
  wall_ = kFixtureTime;
  copy_sync_game();
  write_settings(service_settings());
  start();
  FakeGame game_process(game() / "_retail_");
  game_process.start();
  const auto until = Clock::now() + 5s;
  while (!game_running(game() / "_retail_") && Clock::now() < until) std::this_thread::sleep_for(5ms);

  EXPECT_FALSE(engine_->tick()) << "without a token: no process check";
  EXPECT_FALSE(engine_->inner().lock()->game_was_running);
  EXPECT_EQ(service_.request_count(), 0u);
  link();

  // Without a last report the rows are dropped; the log tells the count.
  EXPECT_TRUE(engine_->tick());
  EXPECT_TRUE(logged("WoW abierto (_retail_)")) << log_text();
  EXPECT_TRUE(logged("precios (WoW ha arrancado): 3 casas")) << log_text();
  EXPECT_EQ(engine_->inner().lock()->last, std::nullopt);
  EXPECT_EQ(load_state(data() / "state.json").prices.attemptedAt, kFixtureTime);
  EXPECT_EQ(shell_->count("emit_status"), 1u);

  // The game stays open: 15 minutes on, the rows go into the last report.
  {
    auto inner = engine_->inner().lock();
    inner->last = LastSync{};
  }
  wall_ = kFixtureTime + 60;
  EXPECT_TRUE(engine_->tick());
  EXPECT_EQ(engine_->inner().lock()->last->priceHouses, std::nullopt) << "not due yet";
  wall_ = kFixtureTime + 900;
  EXPECT_TRUE(engine_->tick());
  {
    auto inner = engine_->inner().lock();
    EXPECT_EQ(inner->last->priceHouses, 3u);
    EXPECT_EQ(inner->last->prices.size(), 3u);
  }
  EXPECT_EQ(json::parse(shell_->statuses().back())["last"]["priceHouses"], 3);

  // A failed request is logged with the reason.
  service_.on("GET", "/api/v1/prices", Reply::empty(503));
  wall_ = kFixtureTime + 1800;
  EXPECT_TRUE(engine_->tick());
  EXPECT_TRUE(logged("precios (WoW lleva 15 min abierto): el servidor ha fallado (503)")) << log_text();

  game_process.stop();
  wall_ = kFixtureTime + 1900;
  EXPECT_FALSE(engine_->tick());
  EXPECT_TRUE(logged("WoW cerrado (_retail_)")) << log_text();
}

TEST(WatchHandler, SendsOneMessageForTheSavedVariablesFile) {
  const struct {
    std::vector<fs::path> paths;
    bool sends;
  } cases[] = {
      {{"/g/WTF/Account/A/SavedVariables/Quillhaven.lua"}, true},
      {{"/g/WTF/Account/A/SavedVariables/QUILLHAVEN.LUA"}, true},
      {{"/x/Other.lua", "/g/WTF/Account/B/SavedVariables/quillhaven.lua", "/y/Quillhaven.lua"}, true},
      {{"/g/WTF/Account/A/SavedVariables/Quillhaven.lua.bak"}, false},
      {{"/g/WTF/Account/A/SavedVariables/Quillhaven.lua/"}, false},
      {{"/g/WTF/Account/Quillhaven"}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    auto [sender, receiver] = EngineChannel::make();
    watch_handler(WatchEvent{c.paths}, sender);
    std::vector<int> got;
    for (auto r = receiver.receive(Clock::now()); r.kind == EngineChannel::Receiver::Received::Kind::Message;
         r = receiver.receive(Clock::now())) {
      got.push_back(r.byte);
    }
    EXPECT_EQ(got, c.sends ? std::vector<int>{1} : std::vector<int>{}) << ::testing::PrintToString(c.paths);
  }
}

TEST(WatchHandler, ALostFolderAsksForTheWatchAgain) {
  auto [sender, receiver] = EngineChannel::make();
  watch_handler(WatchLost{}, sender);
  const auto got = receiver.receive(Clock::now());
  EXPECT_EQ(got.kind, EngineChannel::Receiver::Received::Kind::Message);
  EXPECT_EQ(got.byte, 2);
  EXPECT_EQ(receiver.receive(Clock::now()).kind, EngineChannel::Receiver::Received::Kind::DeadlinePassed);
}

TEST(EngineChannelTest, UnboundedOrderedAndClosable) {
  auto [sender, receiver] = EngineChannel::make();
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(sender.send(static_cast<std::uint8_t>(i % 3)));
  for (int i = 0; i < 10000; ++i) {
    const auto r = receiver.receive(std::nullopt);
    ASSERT_EQ(r.kind, EngineChannel::Receiver::Received::Kind::Message);
    ASSERT_EQ(r.byte, i % 3);
  }
  const auto before = Clock::now();
  EXPECT_EQ(receiver.receive(before + 20ms).kind, EngineChannel::Receiver::Received::Kind::DeadlinePassed);
  EXPECT_GE(Clock::now() - before, 20ms);

  // A byte sent from another thread wakes a waiting receiver.
  std::thread later([s = sender] {
    std::this_thread::sleep_for(20ms);
    s.send(9);
  });
  const auto woke = receiver.receive(std::nullopt);
  later.join();
  EXPECT_EQ(woke.kind, EngineChannel::Receiver::Received::Kind::Message);
  EXPECT_EQ(woke.byte, 9);

  sender.send(1);
  sender.close();
  EXPECT_FALSE(sender.send(0));
  EXPECT_EQ(receiver.receive(std::nullopt).byte, 1) << "what was sent before the end still arrives";
  EXPECT_EQ(receiver.receive(std::nullopt).kind, EngineChannel::Receiver::Received::Kind::Closed);
}

TEST(GameRunning, SystemListingLinesThatNameTheGame) {
  const std::vector<std::string> names = {"wow.exe", "wowclassic.exe"};
  const struct {
    const char* output;
    bool want;
  } cases[] = {
      {"\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n\"Wow.exe\",\"4242\",\"Console\",\"1\",\"900 "
       "K\"\r\n",
       true},
      {"\"WOWCLASSIC.EXE\",\"1\"\n", true},
      {"\"explorer.exe\",\"1\"\n\"wow.exe\",\"2\"", true},  // last line without a line feed
      {"\"Wow.exe.bak\",\"1\"\r\n", false},
      {"\"Wow\",\"1\"\r\n", false},
      {" \"Wow.exe\",\"1\"\r\n", false},
      {"\"notwow.exe\",\"1\"\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(tasklist_shows_game(c.output, names), c.want) << c.output;
  EXPECT_FALSE(tasklist_shows_game("\"Wow.exe\",\"1\"\r\n", {}));
}

TEST(GameRunning, OnlyAProcessOfThatFolderCounts) {
  test::TempDir tmp;
  const fs::path retail = tmp / "_retail_";
  const fs::path classic = tmp / "_classic_";
  fs::create_directories(retail);
  fs::create_directories(classic);
  EXPECT_FALSE(game_running(retail)) << "no executable in the folder";
  FakeGame game(retail);
  EXPECT_FALSE(game_running(retail)) << "not started";
  game.start();
  // The process shows its name in /proc once exec has happened.
  const auto until = Clock::now() + 5s;
  while (!game_running(retail) && Clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(game_running(retail));
  test::write_text(classic / test::own_game_name(), "");
  EXPECT_FALSE(game_running(classic)) << "a game of another folder";
  game.stop();
  EXPECT_FALSE(game_running(retail));
}

}  // namespace
}  // namespace qh
