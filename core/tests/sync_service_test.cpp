// The sync pass over a fixture game folder with two accounts, through the real client and
// the test web service on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api.hpp"
#include "build_config.hpp"
#include "scratch_dir.hpp"
#include "support/fake_service.hpp"
#include "sync.hpp"
#include "sync_support.hpp"

namespace qh {
namespace {

using nlohmann::json;
using test::FakeService;
using test::RecordedRequest;
using test::Reply;
using testing::accept_all_sessions;

constexpr std::int64_t NOW = 1741600000;  // 2025-03-10 09:46:40 UTC
constexpr std::int64_t TODAY = NOW / 86400;

// Only read from: SetUp copies it for each test. The canned community and price answers lie beside
// it, outside the game folder.
const std::filesystem::path kFixture = std::filesystem::path(QH_TEST_DATA) / "sync" / "game";

class SyncAgainstService : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy per test, because the pass writes its data addon into the folder and some tests
    // rewrite an account's saved variables.
    std::filesystem::copy(kFixture, dir.path(), std::filesystem::copy_options::recursive);
    install = Install{"_retail_", dir / "_retail_", toc_interface_line(addon_toc_path(dir / "_retail_"))};
    accounts = list_accounts(install.path);
    // The tests index both accounts without checking again, so a fixture with another number must
    // stop here.
    ASSERT_EQ(accounts.size(), 2u);

    service.on("GET", "/api/v1/community", Reply::json(testing::read_text(kFixture.parent_path() / "community.json")));
    service.on("POST", "/api/v1/sessions", accept_all_sessions);
    // A fixed answer with one result is enough, since each request carries one scan.
    service.on("POST", "/api/v1/scans", Reply::json(R"({"shared":true,"results":[{"status":"accepted"}]})"));
    service.on("POST", "/api/v1/gold", Reply::json(R"({"saved":1,"rejected":[]})"));
    service.on("GET", "/api/v1/prices", Reply::json(testing::read_text(kFixture.parent_path() / "prices.json")));
    service.on("DELETE", "/api/v1/gold", Reply::json(R"({"deleted":12})"));
  }

  // Prices are due by default, unlike in the fixture of the scripted tests. The accounts are
  // listed once in SetUp, but their files are read during the pass, so a test may rewrite a file
  // before calling this.
  LastSync pass(bool prices_due = true, bool gold_book = true) {
    return sync_pass(client, "device-token", install, accounts, state, NOW, prices_due, gold_book);
  }

  // "METHOD target" of every request the service saw, in order.
  std::vector<std::string> requests() const {
    std::vector<std::string> out;
    for (const RecordedRequest& r : service.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
  // Compares the path without its query, and leaves out requests without a body, such as GET,
  // which could not be parsed as JSON.
  std::vector<json> bodies(std::string_view path) const {
    std::vector<json> out;
    for (const RecordedRequest& r : service.requests()) {
      if (r.path == path && !r.body.empty()) out.push_back(json::parse(r.body));
    }
    return out;
  }
  std::filesystem::path data_lua() const {
    return install.path / "Interface" / "AddOns" / "QuillhavenData" / "Data.lua";
  }

  testing::ScratchDir dir;
  FakeService service;
  // Built from service.base_url(), so service must be declared above it: members are initialized
  // in the order of their declaration.
  ApiClient client{service.base_url(), std::string(build::version)};
  Install install;
  std::vector<GameAccount> accounts;
  State state;
};

TEST_F(SyncAgainstService, UploadsInOrderRecordsThemAndWritesTheDataAddon) {
  const LastSync report = pass();

  // The pass finishes one account before it starts the next, with sessions, scans and gold in that
  // order. Community comes first and decides whether anything is uploaded; prices come last, in
  // one request for the houses of both accounts.
  const std::vector<std::string> want_requests = {
      "GET /api/v1/community",
      "POST /api/v1/sessions",  // ACCOUNT1: a1, a2 (a3 is not shared)
      "POST /api/v1/scans",     // gm1-Horde, exactly 14 days old
      "POST /api/v1/scans",     // gm3-Horde; gm2-Alliance is a second too old
      "POST /api/v1/gold",
      "POST /api/v1/sessions",  // ACCOUNT2: b1
      "POST /api/v1/scans",
      "POST /api/v1/gold",
      "GET /api/v1/prices?region=eu&houses=gm3-Horde,gm1-Horde,gm1-Alliance&history=gm3-Horde",
  };
  EXPECT_EQ(requests(), want_requests);
  for (const RecordedRequest& r : service.requests()) EXPECT_EQ(r.header("authorization"), "Bearer device-token");

  const auto sessions = bodies("/api/v1/sessions");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].at("sessions").size(), 2u);
  EXPECT_EQ(sessions[0].at("sessions")[0].at("id"), "a1");
  EXPECT_EQ(sessions[0].at("sessions")[1].at("id"), "a2");
  // A name outside ASCII must come through the Lua file and the JSON body unchanged.
  EXPECT_EQ(sessions[0].at("sessions")[0].at("name"), "Léona");
  EXPECT_EQ(sessions[1].at("sessions")[0].at("id"), "b1");

  const auto scans = bodies("/api/v1/scans");
  ASSERT_EQ(scans.size(), 3u);
  EXPECT_EQ(scans[0].at("scans").size(), 1u);
  EXPECT_EQ(scans[0].at("now"), NOW);
  EXPECT_EQ(scans[0].at("scans")[0].at("ah"), "gm1-Horde");
  EXPECT_EQ(scans[1].at("scans")[0].at("ah"), "gm3-Horde");
  EXPECT_EQ(scans[2].at("scans")[0].at("ah"), "gm1-Alliance");

  const auto gold = bodies("/api/v1/gold");
  ASSERT_EQ(gold.size(), 2u);
  EXPECT_EQ(gold[0].at("wowAccount"), game_account_hash("_retail_/ACCOUNT1"));
  EXPECT_EQ(gold[1].at("wowAccount"), game_account_hash("_retail_/ACCOUNT2"));
  ASSERT_EQ(gold[0].at("chars").size(), 1u);
  const json& days = gold[0].at("chars")[0].at("days");
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0].at("d"), "2025-03-10");  // newest first
  EXPECT_EQ(days[1].at("d"), "2025-03-09");

  // The report.
  ASSERT_EQ(report.accounts.size(), 2u);
  // The 3 sessions are 2 uploaded and 1 not shared. Fields not named must have their defaults, so
  // nothing is pending and there is no error.
  EXPECT_EQ(report.accounts[0], (AccountStatus{.name = "_retail_/ACCOUNT1",
                                               .sessions = 3,
                                               .uploaded = 2,
                                               .notShared = 1,
                                               .scansUploaded = 2,
                                               .goldDays = 2}));
  EXPECT_EQ(
      report.accounts[1],
      (AccountStatus{.name = "_retail_/ACCOUNT2", .sessions = 1, .uploaded = 1, .scansUploaded = 1, .goldDays = 1}));
  EXPECT_EQ(report.at, NOW);
  EXPECT_EQ(report.sharing, true);
  EXPECT_EQ(report.member, false);
  EXPECT_EQ(report.total, 42);
  EXPECT_EQ(report.farmsReceived, 1u);
  EXPECT_EQ(report.priceHouses, 3u);
  EXPECT_EQ(report.prices, (std::vector<PriceHouse>{{"gm3-Horde", NOW - 100, 1, true},
                                                    {"gm1-Horde", NOW - 200, 2, false},
                                                    {"gm1-Alliance", NOW - 500, 1, true}}));
  // ACCOUNT1 has already uploaded a session from NOW - 3600, so the account that is further behind
  // sets the value.
  EXPECT_EQ(report.uploadedThrough, NOW - 5000);  // ACCOUNT2's only session
  EXPECT_TRUE(report.wroteDataAddon);
  EXPECT_TRUE(report.createdDataAddon);
  EXPECT_EQ(report.problem, std::nullopt);

  // The state records what was sent.
  EXPECT_EQ(state.accounts.at("_retail_/ACCOUNT1"), (SessionStarts{{"a1", NOW - 7200}, {"a2", NOW - 3600}}));
  EXPECT_EQ(state.accounts.at("_retail_/ACCOUNT2"), (SessionStarts{{"b1", NOW - 5000}}));
  // Both accounts add to the same day: 2 + 1 sessions.
  EXPECT_EQ(state.uploaded_by_day, (std::map<std::int64_t, std::uint64_t>{{TODAY, 3}}));
  EXPECT_EQ(state.scans,
            (std::map<std::string, std::int64_t, std::less<>>{{"_retail_/ACCOUNT1/gm1-Horde", NOW - 1209600},
                                                              {"_retail_/ACCOUNT1/gm3-Horde", NOW - 100},
                                                              {"_retail_/ACCOUNT2/gm1-Alliance", NOW - 500}}));
  // One entry per character and day, two of ACCOUNT1 and one of ACCOUNT2, under keys of label,
  // character and date.
  EXPECT_EQ(state.gold.size(), 3u);
  EXPECT_TRUE(state.gold.contains("_retail_/ACCOUNT1/Sanguino-Leona/2025-03-09"));
  EXPECT_TRUE(state.gold.contains("_retail_/ACCOUNT2/Sanguino-Bruno/2025-03-10"));
  EXPECT_EQ(state.prices.attemptedAt, NOW);
  EXPECT_EQ(state.prices.houses.size(), 3u);

  // The data addon carries the downloaded community data and prices.
  const std::string data = testing::read_text(data_lua());
  // The same NOW - 5000 as in the report, written out as a number.
  EXPECT_NE(data.find("uploadedThrough = 1741595000,"), std::string::npos) << data;
  EXPECT_NE(data.find("week = \"2025-W11\","), std::string::npos) << data;
  EXPECT_NE(data.find("mapID = 2112, activity = \"mining\""), std::string::npos) << data;
  EXPECT_NE(data.find("QuillhavenPrices = {"), std::string::npos) << data;
  EXPECT_NE(data.find("region = \"eu\","), std::string::npos) << data;
  EXPECT_NE(data.find("[\"gm3-Horde\"] = { time = 1741599940,"), std::string::npos) << data;
  // The position must be 0: the toc begins with its Interface line.
  EXPECT_EQ(testing::read_text(install.path / "Interface" / "AddOns" / "QuillhavenData" / "QuillhavenData.toc")
                .find("## Interface: 110005"),
            0u);

  // A second pass sends nothing new.
  service.clear_requests();
  const LastSync again = pass(/*prices_due=*/false);
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /api/v1/community"});
  // The counts belong to one pass: sessions sent earlier still count in the 3, but not as uploaded
  // again.
  EXPECT_EQ(again.accounts[0], (AccountStatus{.name = "_retail_/ACCOUNT1", .sessions = 3, .notShared = 1}));
  EXPECT_EQ(again.prices, report.prices);  // from the cache
  EXPECT_FALSE(again.createdDataAddon);
  EXPECT_TRUE(again.wroteDataAddon);
  // Written anew with the same content: the community answer has not changed and the prices come
  // from the state.
  EXPECT_EQ(testing::read_text(data_lua()), data);
}

// A 401 at the first request ends the pass at once: no account is read, so the report has no
// lines, and nothing is written to the disk or the state. Other failures of this request still
// report the accounts, as the next test shows.
TEST_F(SyncAgainstService, UnlinkedOnTheCommunityRequestEndsThePass) {
  service.on("GET", "/api/v1/community", Reply::json(R"({"error":"unauthorized"})", 401));
  const LastSync report = pass();
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /api/v1/community"});
  EXPECT_EQ(report.problem, SyncProblem(SyncProblem::NeedsLink{}));
  EXPECT_TRUE(report.accounts.empty());
  EXPECT_TRUE(report.prices.empty());
  EXPECT_EQ(report.priceHouses, std::nullopt);
  EXPECT_EQ(report.uploadedThrough, 0);
  EXPECT_FALSE(report.wroteDataAddon);
  EXPECT_FALSE(std::filesystem::exists(data_lua().parent_path()));
  EXPECT_EQ(state, State{});
}

// With a 502 the accounts are still read and their unsent sessions counted as pending, but nothing
// is uploaded and the data addon is left alone.
TEST_F(SyncAgainstService, FailingCommunityRequestUploadsNothing) {
  service.on("GET", "/api/v1/community", Reply::html("<h1>Bad gateway</h1>", 502));
  const LastSync report = pass(/*prices_due=*/true, /*gold_book=*/false);
  EXPECT_EQ(requests(), std::vector<std::string>{"GET /api/v1/community"});
  EXPECT_EQ(report.problem, SyncProblem(SyncProblem::Offline{"error 502 del servidor"}));
  ASSERT_EQ(report.accounts.size(), 2u);
  // a1 and a2 wait; a3 is not shared and so is not pending.
  EXPECT_EQ(report.accounts[0],
            (AccountStatus{.name = "_retail_/ACCOUNT1", .sessions = 3, .notShared = 1, .pending = 2}));
  EXPECT_EQ(report.accounts[1], (AccountStatus{.name = "_retail_/ACCOUNT2", .sessions = 1, .pending = 1}));
  EXPECT_EQ(report.sharing, std::nullopt);
  EXPECT_EQ(report.member, std::nullopt);
  EXPECT_EQ(report.priceHouses, std::nullopt);
  EXPECT_FALSE(report.wroteDataAddon);
  EXPECT_FALSE(std::filesystem::exists(data_lua().parent_path()));
  EXPECT_FALSE(state.gold_deleted);  // no deletion without the community answer
  EXPECT_TRUE(state.accounts.empty());
}

// The limit strikes in the middle of an account. What the first batch achieved must stay recorded,
// the rest must stay pending, and the next pass must go on from there without sending anything
// twice.
TEST_F(SyncAgainstService, RateLimitInTheSecondSessionBatch) {
  // ACCOUNT1 gets 250 sessions to send.
  testing::AccountData big;
  // Start times rise by a second each, so s1000 is the oldest session. With 100 to a batch, 250
  // sessions would need three.
  for (int i = 0; i < 250; ++i)
    big.sessions.push_back({std::string("s").append(std::to_string(1000 + i)), NOW - 100000 + i});
  big.scans = {{"gm1-Horde", NOW - 10}};
  big.gold = {{"k", "Ana", {"2025-03-10"}}};
  testing::write_text(accounts[0].saved_variables_path, testing::account_lua(big));

  std::atomic<int> batches = 0;
  // Only the second request is refused. The count runs on into the next pass, whose requests are
  // the third to the fifth and are accepted.
  service.on("POST", "/api/v1/sessions", [&](const RecordedRequest& r) {
    return ++batches == 2 ? Reply::json(R"({"error":"rate_limited"})", 429) : accept_all_sessions(r);
  });
  const LastSync report = pass();

  EXPECT_EQ(requests(),
            (std::vector<std::string>{"GET /api/v1/community", "POST /api/v1/sessions", "POST /api/v1/sessions",
                                      "GET /api/v1/prices?region=eu&houses=gm1-Alliance&history=gm1-Alliance"}))
      << "no third batch, no scan, no gold, nothing from ACCOUNT2";
  const auto sent = bodies("/api/v1/sessions");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].at("sessions").size(), 100u);
  EXPECT_EQ(sent[1].at("sessions").size(), 100u);
  // The first batch took s1000 to s1099.
  EXPECT_EQ(sent[1].at("sessions")[0].at("id"), "s1100");

  EXPECT_EQ(report.problem, SyncProblem(SyncProblem::Offline{"límite de subidas por hoy"}));
  EXPECT_EQ(report.accounts[0].uploaded, 100u);
  // 250 - 100: the refused batch stays pending along with the 50 never sent.
  EXPECT_EQ(report.accounts[0].pending, 150u);
  EXPECT_EQ(report.accounts[1].uploaded, 0u);
  EXPECT_EQ(report.accounts[1].pending, 1u);
  // Recorded after each accepted batch, not at the end of the account; otherwise the later failure
  // would lose these 100.
  EXPECT_EQ(state.accounts.at("_retail_/ACCOUNT1").size(), 100u);
  EXPECT_FALSE(state.accounts.contains("_retail_/ACCOUNT2"));
  EXPECT_EQ(state.uploaded_by_day.at(TODAY), 100u);
  EXPECT_TRUE(state.scans.empty());
  EXPECT_TRUE(state.gold.empty());
  // The data addon is still written, with the prices fetched.
  EXPECT_TRUE(report.wroteDataAddon);
  EXPECT_EQ(report.uploadedThrough, 0);  // ACCOUNT1's earliest pending session

  // The next pass picks up where the first batch ended.
  service.clear_requests();
  pass(/*prices_due=*/false);
  const auto resent = bodies("/api/v1/sessions");
  ASSERT_EQ(resent.size(), 3u);  // 100 + 50 for ACCOUNT1, then ACCOUNT2
  EXPECT_EQ(resent[0].at("sessions")[0].at("id"), "s1100");
  EXPECT_EQ(resent[1].at("sessions").size(), 50u);
  // The 100 from the first pass plus the 150 sent now.
  EXPECT_EQ(state.accounts.at("_retail_/ACCOUNT1").size(), 250u);
}

// A redirect counts as an answer, not as a path to follow: the sessions are recorded only if the
// request that carried them was itself accepted.
TEST_F(SyncAgainstService, SessionsRedirectedWithoutTheirBodyAreNotRecorded) {
  testing::AccountData two;
  two.sessions = {{"s1", NOW - 7200}, {"s2", NOW - 3600}};
  testing::write_text(accounts[0].saved_variables_path, testing::account_lua(two));
  // Were the redirect followed as a GET, this answer would claim sessions whose bodies never went out.
  service.on("POST", "/api/v1/sessions", Reply::redirect("/api/v1/sessions/done", 302));
  service.on("GET", "/api/v1/sessions/done", Reply::json(R"({"accepted":["s1","s2"]})"));

  const LastSync report = pass(/*prices_due=*/false, /*gold_book=*/false);

  const auto seen = requests();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "POST /api/v1/sessions"), 1);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "GET /api/v1/sessions/done"), 0);
  // The status and an empty error text, joined by a space, which is why the text ends in one.
  EXPECT_EQ(report.problem, SyncProblem(SyncProblem::Other{"302 "}));
  EXPECT_EQ(report.accounts[0].uploaded, 0u);
  EXPECT_EQ(report.accounts[0].pending, 2u);
  EXPECT_TRUE(state.accounts.empty());
  EXPECT_TRUE(state.uploaded_by_day.empty());
}

// With the gold book off, the pass asks the service to delete the gold it holds, and gold_deleted
// remembers that this was done. A 404 counts as done, since nothing is left to delete. After a
// server failure the mark stays unset, so the next pass asks again.
TEST_F(SyncAgainstService, GoldBookSwitchedOff) {
  struct Case {
    const char* what;
    Reply reply;
    bool deleted;
  };
  const Case cases[] = {
      {"deleted", Reply::json(R"({"deleted":12})"), true},
      {"nothing there: 404", Reply::json(R"({"error":"not_found"})", 404), true},
      {"server failure: retried next pass", Reply::empty(500), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state = State{};
    // One recorded day, so that the check below can tell a cleared record from one that was empty
    // all along.
    state.gold["_retail_/ACCOUNT1/Sanguino-Leona/2025-03-09"] = "0123456789abcdef";
    service.clear_requests();
    service.on("DELETE", "/api/v1/gold", c.reply);

    const LastSync report = pass(/*prices_due=*/false, /*gold_book=*/false);
    auto seen = requests();
    // Right after the community request and before the first upload.
    EXPECT_EQ(seen.at(1), "DELETE /api/v1/gold");
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "POST /api/v1/gold"), 0);
    EXPECT_EQ(state.gold_deleted, c.deleted);
    // The record of sent days goes together with the mark. After a failure both stay as they were,
    // because the service may still hold the days.
    EXPECT_EQ(state.gold.empty(), c.deleted);
    EXPECT_EQ(report.problem, std::nullopt);
    EXPECT_EQ(report.accounts[0].goldError, std::nullopt);

    // Deleted once: later passes ask no more; a failure is asked again.
    service.clear_requests();
    pass(/*prices_due=*/false, /*gold_book=*/false);
    seen = requests();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "DELETE /api/v1/gold"), c.deleted ? 0 : 1);
  }

  // Switching the gold book on again clears the mark and sends the days.
  service.on("DELETE", "/api/v1/gold", Reply::json(R"({"deleted":0})"));
  // The last case left the deletion undone, so this pass carries it out and sets the mark that the
  // next step must clear.
  pass(false, false);
  ASSERT_TRUE(state.gold_deleted);
  service.clear_requests();
  const LastSync report = pass(/*prices_due=*/false, /*gold_book=*/true);
  EXPECT_FALSE(state.gold_deleted);
  // One request per account: with the record emptied, the fixture's days all count as unsent
  // again.
  EXPECT_EQ(bodies("/api/v1/gold").size(), 2u);
  EXPECT_EQ(report.accounts[0].goldDays, 2u);
}

// The sessions fail with a 418, which alone would be reported as Other. The newer community format
// takes its place, and the data addon is not written from data in that format.
TEST_F(SyncAgainstService, NewerCommunityFormatAsksForAnUpdate) {
  service.on("GET", "/api/v1/community", Reply::json(R"({"v":2,"farms":[]})"));
  service.on("POST", "/api/v1/sessions", Reply::json(R"({"error":"oops"})", 418));
  const LastSync report = pass(/*prices_due=*/false);
  EXPECT_EQ(report.problem, SyncProblem(SyncProblem::UpdateApp{}));
  EXPECT_FALSE(report.wroteDataAddon);
  EXPECT_FALSE(std::filesystem::exists(data_lua()));
}

}  // namespace
}  // namespace qh
