// The rules of the sync pass, against a scripted in-memory web service.
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "data_addon.hpp"
#include "sync.hpp"
#include "sync_support.hpp"

namespace qh {
namespace {

using nlohmann::json;
using testing::AccountData;
using testing::GameFolder;
using testing::ScriptedApi;

constexpr std::int64_t NOW = 1741600000;  // 2025-03-10
// Whole days since 1970, here 20157. It is the key of uploaded_by_day and the day the gold dates
// count back from.
constexpr std::int64_t TODAY = NOW / 86400;

ApiResult<UploadResult> upload_error(ApiError e) { return std::unexpected(std::move(e)); }
// Holds the result of exactly one scan, which fits because the pass sends each scan in a request
// of its own.
ApiResult<ScanUploadResult> scan_answer(std::string status, std::optional<std::string> reason = std::nullopt) {
  return ScanUploadResult{true, {ScanStatus{std::move(status), std::move(reason)}}};
}

// GoogleTest builds a new fixture for each test, so state and the recorded calls start empty.
// Within one test, repeated pass() calls share the state, which is how the tests check what a
// later pass sends again. Tests that loop over cases with different uploads build their own
// folder, service and State instead, so that no case sees what an earlier one recorded.
class SyncPass : public ::testing::Test {
 protected:
  // By default prices are not due and the gold book is on. The account list is asked for again at
  // each call, so a set_account between two passes counts for the second.
  LastSync pass(bool prices_due = false, bool gold_book = true) {
    return sync_pass(api, "tok", game.install(), game.accounts(), state, NOW, prices_due, gold_book);
  }
  // Looks only at the first item of each call and so relies on one scan per request. The houses
  // come out in the order they were sent.
  std::vector<std::string> scan_houses_sent() const {
    std::vector<std::string> out;
    for (const auto* c : api.calls_of("upload_scans")) out.push_back(c->items.at(0).at("ah"));
    return out;
  }

  GameFolder game;
  ScriptedApi api;
  State state;
};

TEST(GameAccountHash, Fnv1aOfTheLabel) {
  // Hashing no bytes leaves the 64-bit FNV-1a starting value, so this line checks that constant
  // alone. The next two also cover the step done for each byte.
  EXPECT_EQ(game_account_hash(""), "cbf29ce484222325");
  EXPECT_EQ(game_account_hash("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(game_account_hash("foobar"), "85944171f73967e8");
  // A real label also gives 16 hex digits. The gold upload carries this hash as its account, as
  // the gold tests below check.
  EXPECT_EQ(game_account_hash("_retail_/ACCOUNT1").size(), 16u);
}

// Sorts one answer into the counts of the account. Ids that were never sent ("ghost", "nope")
// change none of the line's counts, and a session the answer leaves out stays pending.
TEST_F(SyncPass, SessionAnswersAreMatchedWithinTheBatch) {
  game.set_account("A",
                   AccountData{.sessions = {{"s1", NOW - 50}, {"s2", NOW - 40}, {"s3", NOW - 30}, {"s4", NOW - 20}}});
  api.sessions = [](std::span<const json>) {
    return ApiResult<UploadResult>(UploadResult{.accepted = {"s1", "ghost"},
                                                .duplicate = {"s2"},
                                                .rejected = {Rejected{"s3", "too_short"}, Rejected{"nope", "x"}}});
  };
  const LastSync report = pass();
  const AccountStatus& line = report.accounts.at(0);
  EXPECT_EQ(line.uploaded, 1u);  // "ghost" is not in the batch
  EXPECT_EQ(line.duplicate, 1u);
  EXPECT_EQ(line.rejected, 1u);
  EXPECT_EQ(line.pending, 1u);                     // s4: the service said nothing about it
  EXPECT_EQ(state.uploaded_by_day.at(TODAY), 2u);  // but the day counts every accepted id
  // Accepted, duplicate and rejected sessions are all recorded with their start time, since each
  // of them has its final answer. Only s4 is left out, and that is what makes it go out again.
  EXPECT_EQ(state.accounts.at("_retail_/A"), (SessionStarts{{"s1", NOW - 50}, {"s2", NOW - 40}, {"s3", NOW - 30}}));

  // Only s4 goes out again; an answer without accepted ids creates no day entry.
  state.uploaded_by_day.clear();
  api.calls.clear();
  api.sessions = [](std::span<const json>) { return ApiResult<UploadResult>(UploadResult{.duplicate = {"s4"}}); };
  pass();
  ASSERT_EQ(api.calls_of("upload_sessions").size(), 1u);
  EXPECT_EQ(api.calls_of("upload_sessions")[0]->items.size(), 1u);
  EXPECT_TRUE(state.uploaded_by_day.empty());
}

// An id given twice in a batch: the answer goes to the first session of that id.
TEST_F(SyncPass, SessionAnswersGoToTheFirstSessionOfTheirId) {
  game.set_account("A",
                   AccountData{.sessions = {{"s9", NOW - 60}, {"s5", NOW - 50}, {"s9", NOW - 40}, {"s1", NOW - 30}}});
  api.sessions = [](std::span<const json>) {
    return ApiResult<UploadResult>(UploadResult{.accepted = {"s1", "s9"}, .duplicate = {"s5"}});
  };
  const LastSync report = pass();
  // Counted by id in the answer, not by session: s1 and s9 make 2, although s9 stands twice in the
  // file.
  EXPECT_EQ(report.accounts.at(0).uploaded, 2u);
  EXPECT_EQ(report.accounts.at(0).duplicate, 1u);
  // One entry per id: s9 has NOW - 60 from its first session, not NOW - 40 from the later one.
  EXPECT_EQ(state.accounts.at("_retail_/A"), (SessionStarts{{"s1", NOW - 30}, {"s5", NOW - 50}, {"s9", NOW - 60}}));
}

// Four passes over the same seven scans and the same state. The limit is 14 * 86400 = 1209600
// seconds and includes its last second. Each round changes only the service's answers, to show
// which scans count as delivered and which text ends up in scansError.
TEST_F(SyncPass, ScanAnswersAndTheFourteenDayLimit) {
  game.set_account("A", AccountData{.scans = {
                                        {"gm1-Horde", NOW - 1209600},  // exactly 14 days: sent
                                        {"gm2-Horde", NOW - 1209601},  // older: not sent
                                        {"gm3-Horde", NOW + 3600},     // in the future: sent
                                        {"gm4-Horde", NOW - 10},       // already sent
                                        {"gm5-Horde", NOW - 20},
                                        {"gm6-Horde", NOW - 30},
                                        {"gm7-Horde", NOW - 40},
                                    }});
  // The key is the account label and the house, the value the time of the scan sent last. It
  // equals the time of gm4's scan here, so that scan is skipped.
  state.scans["_retail_/A/gm4-Horde"] = NOW - 10;
  api.scans = [](std::span<const json> sent) -> ApiResult<ScanUploadResult> {
    const std::string house = sent[0].at("ah");
    // One kind of answer per house: a reason with its own text, an empty result list, a duplicate,
    // a rejection without a reason, and for gm1 alone an acceptance.
    if (house == "gm3-Horde") return scan_answer("rejected", "bad_time");
    if (house == "gm5-Horde") return ScanUploadResult{true, {}};
    if (house == "gm6-Horde") return scan_answer("duplicate");
    if (house == "gm7-Horde") return scan_answer("rejected");
    return scan_answer("accepted");
  };
  LastSync report = pass();
  EXPECT_EQ(scan_houses_sent(),
            (std::vector<std::string>{"gm1-Horde", "gm3-Horde", "gm5-Horde", "gm6-Horde", "gm7-Horde"}));
  for (const auto* c : api.calls_of("upload_scans")) EXPECT_EQ(c->now, NOW);
  const AccountStatus& line = report.accounts.at(0);
  // Only gm1 counts as uploaded. The duplicate gm6 is recorded in the state below, so it is not
  // sent again, but it does not add to this number.
  EXPECT_EQ(line.scansUploaded, 1u);
  // The last error text wins.
  EXPECT_EQ(line.scansError, "el servidor rechaza el escaneo de gm7-Horde: ");
  EXPECT_EQ(state.scans, (std::map<std::string, std::int64_t, std::less<>>{{"_retail_/A/gm1-Horde", NOW - 1209600},
                                                                           {"_retail_/A/gm4-Horde", NOW - 10},
                                                                           {"_retail_/A/gm6-Horde", NOW - 30}}));
  // Scans refused one by one show only in the account's line; the pass as a whole has no problem.
  EXPECT_EQ(report.problem, std::nullopt);

  // The refused ones go out again next time.
  api.calls.clear();
  api.scans = [](std::span<const json> sent) -> ApiResult<ScanUploadResult> {
    if (sent[0].at("ah") == "gm3-Horde") return scan_answer("rejected", "bad_time");
    return scan_answer("rejected", "too_old");
  };
  report = pass();
  // gm1 and gm6 are now in the state and stay home. gm5 is here because an answer without a result
  // for it did not count as delivery.
  EXPECT_EQ(scan_houses_sent(), (std::vector<std::string>{"gm3-Horde", "gm5-Horde", "gm7-Horde"}));
  EXPECT_EQ(report.accounts.at(0).scansError, "el servidor rechaza el escaneo de gm7-Horde: too_old");

  api.calls.clear();
  // The reason bad_time gets a text of its own that points to the PC's clock. In the earlier
  // rounds gm3's was overwritten by gm7's, so here all scans get it, the last one included.
  api.scans = [](std::span<const json>) { return scan_answer("rejected", "bad_time"); };
  report = pass();
  EXPECT_EQ(report.accounts.at(0).scansError,
            "el servidor rechaza la hora del escaneo de gm7-Horde: mira que la fecha y la hora del PC estén bien (se "
            "reintenta en la próxima sincronización)");

  api.calls.clear();
  // The request succeeds but says nothing about the scan. In the first round gm5 got the same
  // answer, but gm7's later text hid it.
  api.scans = [](std::span<const json>) { return ApiResult<ScanUploadResult>(ScanUploadResult{true, {}}); };
  report = pass();
  EXPECT_EQ(report.accounts.at(0).scansError, "respuesta inesperada del servidor");
}

// Here the whole request fails, unlike a rejection inside an answer. After the first failure no
// more scans are tried in this pass, neither the account's next one nor those of later accounts.
// The kind of error decides whether gold and sessions go on and whether the pass reports a
// problem.
TEST_F(SyncPass, ScanUploadFailures) {
  struct Case {
    const char* what;
    ApiError error;
    // Nothing here means the failure shows only in the account's scansError.
    std::optional<SyncProblem> problem;
    bool gold_goes_on;
  };
  // A lost connection, a server failure and the rate limit all become Offline, told apart by their
  // text, and stop the gold too. The last two errors concern the scans alone, so the gold goes on
  // and no problem is set.
  const Case cases[] = {
      {"no connection", ApiError::Offline{"Connection refused"}, SyncProblem::Offline{"Connection refused"}, false},
      {"server failure", ApiError::ServerFailed{500}, SyncProblem::Offline{"error 500 del servidor"}, false},
      {"rate limit", ApiError::RateLimited{}, SyncProblem::Offline{"límite de subidas por hoy"}, false},
      {"unlinked", ApiError::Unlinked{}, SyncProblem::NeedsLink{}, false},
      {"other answer", ApiError::Unexpected{409, "conflict"}, std::nullopt, true},
      {"sharing off", ApiError::SharingOff{}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder folder;
    // A has no sessions, so its first upload is a scan. Its second scan shows the stop within an
    // account, and gm3 of B the stop across accounts.
    folder.set_account("A", AccountData{.scans = {{"gm1-Horde", NOW - 5}, {"gm2-Horde", NOW - 5}},
                                        .gold = {{"k", "Ana", {"2025-03-10"}}}});
    folder.set_account("B", AccountData{.sessions = {{"b1", NOW - 100}},
                                        .scans = {{"gm3-Horde", NOW - 5}},
                                        .gold = {{"k", "Bea", {"2025-03-10"}}}});
    ScriptedApi scripted;
    scripted.scans = [&](std::span<const json>) { return ApiResult<ScanUploadResult>(std::unexpected(c.error)); };
    State st;
    const LastSync report = sync_pass(scripted, "tok", folder.install(), folder.accounts(), st, NOW, false, true);

    EXPECT_EQ(scripted.calls_of("upload_scans").size(), 1u) << "the scans switch goes off for every account";
    EXPECT_EQ(report.accounts.at(0).scansError, c.error.fmt());
    EXPECT_EQ(report.problem, c.problem);
    // One gold request per account when gold goes on, 2 in all; otherwise not even A's own gold is
    // sent after its scan failed.
    EXPECT_EQ(scripted.calls_of("upload_gold").size(), c.gold_goes_on ? 2u : 0u);
    const bool unlinked = c.error.is<ApiError::Unlinked>();
    // Later sessions still go out, unless the device is no longer linked.
    EXPECT_EQ(scripted.calls_of("upload_sessions").size(), unlinked ? 0u : 1u);
    // Even the unlinked case still writes the data addon here, because the community data had
    // already come. An unlinked answer to the community request itself ends the pass without
    // writing.
    EXPECT_TRUE(report.wroteDataAddon);
  }
}

// The first problem of a pass stays. Offline from the scans would set the problem on its own, as
// the cases above show, but the sessions have already set Other, so it reaches only scansError.
TEST_F(SyncPass, ScanFailureKeepsAnEarlierProblem) {
  game.set_account("A", AccountData{.sessions = {{"a1", NOW - 100}}, .scans = {{"gm1-Horde", NOW - 5}}});
  api.sessions = [](std::span<const json>) { return upload_error(ApiError::Unexpected{409, "conflict"}); };
  api.scans = [](std::span<const json>) {
    return ApiResult<ScanUploadResult>(std::unexpected(ApiError::Offline{"Connection reset"}));
  };
  const LastSync report = pass();
  EXPECT_EQ(api.calls_of("upload_scans").size(), 1u);  // an Other problem does not stop the scans
  // An unexpected answer to the sessions does become a problem, unlike the same 409 to a scan. Its
  // text is the status and the service's error word with a space between.
  EXPECT_EQ(report.problem, SyncProblem(SyncProblem::Other{"409 conflict"}));
  EXPECT_EQ(report.accounts.at(0).scansError, "no hay conexión con el servidor: Connection reset");
}

// After a SharingOff answer to the sessions, scans are uploaded only if the community answer said
// the user is a member. Gold does not depend on either.
TEST_F(SyncPass, SharingOffStopsSessionsAndLeavesScansToMembers) {
  for (const bool member : {false, true}) {
    SCOPED_TRACE(member ? "member" : "not a member");
    GameFolder folder;
    folder.set_account("A", AccountData{.sessions = {{"a1", NOW - 100}},
                                        .scans = {{"gm1-Horde", NOW - 5}},
                                        .gold = {{"k", "Ana", {"2025-03-10"}}}});
    folder.set_account("B", AccountData{.sessions = {{"b1", NOW - 100}}, .scans = {{"gm2-Horde", NOW - 5}}});
    ScriptedApi scripted;
    scripted.community = [member] { return ApiResult<json>(json{{"v", 1}, {"member", member}}); };
    scripted.sessions = [](std::span<const json>) { return upload_error(ApiError::SharingOff{}); };
    State st;
    const LastSync report = sync_pass(scripted, "tok", folder.install(), folder.accounts(), st, NOW, false, true);
    EXPECT_EQ(report.problem, SyncProblem(SyncProblem::SharingOff{}));
    // The community request succeeded, which alone would give true; the later refusal of the
    // sessions turns it to false.
    EXPECT_EQ(report.sharing, false);
    EXPECT_EQ(report.member, member);
    // A's request is refused and B's is never made. The scans are then one per account, 2 for a
    // member and 0 otherwise.
    EXPECT_EQ(scripted.calls_of("upload_sessions").size(), 1u);
    EXPECT_EQ(scripted.calls_of("upload_scans").size(), member ? 2u : 0u);
    EXPECT_EQ(scripted.calls_of("upload_gold").size(), 1u);  // gold goes on
    EXPECT_EQ(report.uploadedThrough, 0);                    // sharing is off
  }
}

// UpdateApp in answer to A's sessions switches off the sessions of the accounts after it, while
// the scans of both still go out.
TEST_F(SyncPass, UpdateAppFromSessionsStopsLaterSessionsOnly) {
  game.set_account("A", AccountData{.sessions = {{"a1", NOW - 100}}, .scans = {{"gm1-Horde", NOW - 5}}});
  game.set_account("B", AccountData{.sessions = {{"b1", NOW - 100}}, .scans = {{"gm2-Horde", NOW - 5}}});
  api.sessions = [](std::span<const json>) { return upload_error(ApiError::UpdateApp{}); };
  const LastSync report = pass();
  EXPECT_EQ(report.problem, SyncProblem(SyncProblem::UpdateApp{}));
  EXPECT_EQ(api.ops(), (std::vector<std::string>{"get_community", "upload_sessions", "upload_scans", "upload_scans"}));
  // b1 was never sent, so it still counts as pending and stays out of the state.
  EXPECT_EQ(report.accounts.at(1).pending, 1u);
}

// A chunk holds at most 130 days of one character, and a request at most 50 chunks. The 300 days
// make chunks of 130, 130 and 40, and the 60 chunks make requests of 50 and 10.
TEST_F(SyncPass, GoldDaysInChunksAndGroups) {
  // One character with 300 changed days, then 57 characters of one day: 3 + 57 = 60 chunks.
  AccountData account;
  account.gold.push_back({"a-long", "Ana", testing::consecutive_dates(TODAY, 300)});
  // Counting from 100 gives ids of equal length, c100 to c156, so their order as text is also
  // their order as numbers.
  for (int i = 0; i < 57; ++i)
    account.gold.push_back({std::string("c").append(std::to_string(100 + i)), "Cid", {"2025-03-10"}});
  game.set_account("A", account);

  const LastSync report = pass();
  const auto uploads = api.calls_of("upload_gold");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0]->items.size(), 50u);
  EXPECT_EQ(uploads[1]->items.size(), 10u);
  // The account goes out as the hash of its label, not as the label itself.
  EXPECT_EQ(uploads[0]->account, game_account_hash("_retail_/A"));

  const json& first = uploads[0]->items;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first[i].at("id"), "a-long");
  EXPECT_EQ(first[0].at("days").size(), 130u);
  EXPECT_EQ(first[1].at("days").size(), 130u);
  EXPECT_EQ(first[2].at("days").size(), 40u);
  EXPECT_EQ(first[0].at("days")[0].at("d"), "2025-03-10");  // newest first
  // Index 0 is today, so index 129 is 129 days back. The last day of the third chunk is 130 + 130
  // + 39 = 299 days back.
  EXPECT_EQ(first[0].at("days")[129].at("d"), testing::consecutive_dates(TODAY - 129, 1)[0]);
  EXPECT_EQ(first[2].at("days")[39].at("d"), testing::consecutive_dates(TODAY - 299, 1)[0]);
  EXPECT_EQ(first[3].at("id"), "c100");
  EXPECT_EQ(uploads[1]->items[9].at("id"), "c156");

  // Counts days, not chunks: 300 + 57.
  EXPECT_EQ(report.accounts.at(0).goldDays, 357u);
  EXPECT_EQ(report.accounts.at(0).goldError, std::nullopt);
  // Days older than the state keeps are pruned again at the end of the pass.
  EXPECT_TRUE(state.gold.contains("_retail_/A/a-long/2025-03-10"));
  // c156 travelled in the second request, so the days of each group that succeeds are recorded,
  // not just those of the first.
  EXPECT_TRUE(state.gold.contains("_retail_/A/c156/2025-03-10"));

  // Nothing changed: nothing more to send for the days kept.
  api.calls.clear();
  // Cut to one character and its latest 100 days, so that the check stays within the days the
  // state still holds after pruning.
  account.gold.resize(1);
  account.gold[0].dates = testing::consecutive_dates(TODAY, 100);
  game.set_account("A", account);
  pass();
  EXPECT_TRUE(api.calls_of("upload_gold").empty());
}

// One failed gold request ends the gold of the whole pass, whatever the error. A 404 does so
// silently, while the other two leave their text in the account's goldError.
TEST_F(SyncPass, GoldFailures) {
  struct Case {
    const char* what;
    ApiError error;
    std::optional<std::string> gold_error;
  };
  const Case cases[] = {
      {"not found", ApiError::Unexpected{404, "not_found"}, std::nullopt},
      {"server failure", ApiError::ServerFailed{503}, "el servidor ha fallado (503)"},
      {"rate limit", ApiError::RateLimited{}, "límite de subidas por hoy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GameFolder folder;
    AccountData account;
    // 60 characters of one day each need two requests of at most 50 chunks, so a second call would
    // show if the pass went on after the first failed.
    for (int i = 0; i < 60; ++i)
      account.gold.push_back({std::string("c").append(std::to_string(100 + i)), "Cid", {"2025-03-10"}});
    folder.set_account("A", account);
    folder.set_account("B", AccountData{.gold = {{"k", "Bea", {"2025-03-10"}}}});
    ScriptedApi scripted;
    scripted.gold = [&](std::span<const json>) { return ApiResult<GoldUploadResult>(std::unexpected(c.error)); };
    State st;
    const LastSync report = sync_pass(scripted, "tok", folder.install(), folder.accounts(), st, NOW, false, true);
    EXPECT_EQ(scripted.calls_of("upload_gold").size(), 1u);  // no second group, nothing for B
    EXPECT_EQ(report.accounts.at(0).goldError, c.gold_error);
    EXPECT_EQ(report.accounts.at(0).goldDays, 0u);
    EXPECT_EQ(report.problem, std::nullopt);  // gold failures never set the problem
    // A failed group records none of its days, so they still count as unsent in the next pass.
    EXPECT_TRUE(st.gold.empty());
  }
}

// A gold book in a newer format concerns only the account that has it. This differs from a failed
// request, which stops the gold of later accounts too.
TEST_F(SyncPass, NewerGoldBookLeavesTheSwitchOnForLaterAccounts) {
  game.set_account("A", AccountData{.gold = {{"k", "Ana", {"2025-03-10"}}}, .gold_format = 2});
  game.set_account("B", AccountData{.gold = {{"k", "Bea", {"2025-03-10"}}}});
  const LastSync report = pass();
  EXPECT_EQ(report.accounts.at(0).goldError,
            "el historial de oro del addon es de un formato más nuevo (v2): actualiza la app");
  // The one request is B's; A's book is refused before anything is sent.
  EXPECT_EQ(api.calls_of("upload_gold").size(), 1u);
  EXPECT_EQ(report.accounts.at(1).goldDays, 1u);
}

// Three accounts: a file that cannot be parsed, one in a newer format, and a good one. The first
// two get an error in their own line and do not keep the third from being uploaded.
TEST_F(SyncPass, AccountsThatCannotBeRead) {
  // The text breaks off inside a table. That is a plain read error, so updateApp stays false,
  // unlike with B's newer format.
  game.set_account("A", "QuillhavenDB = { [\"farm\"] = ");
  game.set_account("B",
                   AccountData{.sessions = {{"b1", NOW - 100}}, .scans = {{"gm1-Horde", NOW - 5}}, .farm_format = 2});
  game.set_account("C", AccountData{.sessions = {{"c1", NOW - 100}}});
  const LastSync report = pass();
  ASSERT_EQ(report.accounts.size(), 3u);
  EXPECT_TRUE(report.accounts[0].error.has_value());
  EXPECT_FALSE(report.accounts[0].updateApp);
  // Compares the whole line: the fields not named here must have their defaults, so b1 is counted
  // neither as a session nor as pending.
  EXPECT_EQ(report.accounts[1],
            (AccountStatus{.name = "_retail_/B",
                           .error = "el addon guarda con un formato más nuevo (2): actualiza la app",
                           .updateApp = true}));
  EXPECT_EQ(report.accounts[2].uploaded, 1u);
  EXPECT_EQ(report.uploadedThrough, 0);  // the unreadable accounts hold it at 0
  // B goes no further than its sessions: its scan is not uploaded.
  EXPECT_TRUE(api.calls_of("upload_scans").empty());
  EXPECT_EQ(report.problem, std::nullopt);
}

// Each field of the community answer is judged by its own JSON type. One that does not fit is
// reported as missing, and neither the other fields nor the pass suffer.
TEST_F(SyncPass, CommunityAnswerValues) {
  struct Case {
    json community;
    std::optional<bool> member;
    std::optional<std::int64_t> total;
    std::optional<std::uint64_t> farms;
  };
  // farms is the length of an array, so [1, 2] gives 2 and an object gives nothing. total must be
  // a whole number that fits a signed 64-bit integer: -7 and the largest int64 pass, 12.5 and the
  // largest uint64 do not.
  const Case cases[] = {
      {json{{"member", true}, {"total", -7}, {"farms", json::array({1, 2})}}, true, -7, 2u},
      {json{{"member", "yes"}, {"total", 12.5}, {"farms", json::object()}}, std::nullopt, std::nullopt, std::nullopt},
      {json{{"total", std::numeric_limits<std::uint64_t>::max()}}, std::nullopt, std::nullopt, std::nullopt},
      {json{{"total", std::numeric_limits<std::int64_t>::max()}}, std::nullopt,
       std::numeric_limits<std::int64_t>::max(), std::nullopt},
      {json::array({1}), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.community.dump());
    api.community = [&] { return ApiResult<json>(c.community); };
    const LastSync report = pass();
    // True for each of these answers, even the bare array: it follows from the request having
    // succeeded, not from what the answer holds.
    EXPECT_EQ(report.sharing, true);
    EXPECT_EQ(report.member, c.member);
    EXPECT_EQ(report.total, c.total);
    EXPECT_EQ(report.farmsReceived, c.farms);
  }
}

// With no accounts there is nothing to upload, but the pass still prunes its state, asks for
// prices and writes the data addon.
TEST_F(SyncPass, WithoutAccountsOnlyCommunityPricesAndTheDataAddon) {
  state.uploaded_by_day[TODAY - 40] = 5;  // pruned
  api.prices = [](const PricesQuery&) { return ApiResult<std::optional<json>>(json::object()); };
  const LastSync report = pass(/*prices_due=*/true);
  EXPECT_EQ(api.ops(), (std::vector<std::string>{"get_community", "get_prices"}));
  EXPECT_TRUE(state.uploaded_by_day.empty());
  EXPECT_TRUE(report.wroteDataAddon);
  EXPECT_TRUE(report.createdDataAddon);
  EXPECT_EQ(report.uploadedThrough, 0);
  // An empty price answer reports 0 houses, whereas a pass that ends before the prices reports no
  // number at all.
  EXPECT_EQ(report.priceHouses, 0u);
  EXPECT_NE(testing::read_text(game.data_lua()).find("uploadedThrough = 0,"), std::string::npos);
}

// Three passes: prices not due, due but without community data, and due with a failing price
// request. Only the last one gets as far as asking.
TEST_F(SyncPass, PricesOnlyWhenDueAndTheCommunityCame) {
  game.set_account("A", AccountData{.seen = {{"gm1-Horde", NOW - 5}}});
  pass(/*prices_due=*/false);
  EXPECT_TRUE(api.calls_of("get_prices").empty());

  api.community = [] { return ApiResult<json>(std::unexpected(ApiError::Offline{"down"})); };
  pass(/*prices_due=*/true);
  EXPECT_TRUE(api.calls_of("get_prices").empty());
  // Without a request there is no attempt, so the time stays 0.
  EXPECT_EQ(state.prices.attemptedAt, 0);

  // A failed price request shows nowhere.
  api.community = [] { return ApiResult<json>(json{{"v", 1}}); };
  api.prices = [](const PricesQuery&) {
    return ApiResult<std::optional<json>>(std::unexpected(ApiError::RateLimited{}));
  };
  const LastSync report = pass(/*prices_due=*/true);
  EXPECT_EQ(api.calls_of("get_prices").size(), 1u);
  // The time is set although the request failed: it records the attempt, not a success.
  EXPECT_EQ(state.prices.attemptedAt, NOW);
  EXPECT_EQ(report.problem, std::nullopt);
  EXPECT_EQ(report.priceHouses, 0u);
}

// Three passes over one folder that cannot be written, to show which problem wins: the failed
// write when it stands alone, an earlier problem over the failed write, and a newer community
// format over both.
TEST_F(SyncPass, DataAddonOutcomes) {
  // A file where the data addon's folder should be: the write fails.
  const auto folder = data_addon_dir(game.install_path());
  // Only the parent is created, so that the file can take the exact path where the pass wants its
  // folder.
  std::filesystem::create_directories(folder.parent_path());
  testing::write_text(folder, "in the way");
  LastSync report = pass();
  ASSERT_TRUE(report.problem);
  ASSERT_TRUE(report.problem->is<SyncProblem::WriteFailed>());
  EXPECT_TRUE(report.problem->detail()->starts_with("no se puede escribir el addon de datos: "));
  EXPECT_TRUE(report.problem->detail()->ends_with(")"));  // the system's text with its code
  EXPECT_FALSE(report.wroteDataAddon);

  // An earlier problem is kept.
  game.set_account("A", AccountData{.sessions = {{"a1", NOW - 100}}});
  // The sessions are uploaded before the data addon is written, so this error comes first and the
  // failed write does not replace it.
  api.sessions = [](std::span<const json>) { return upload_error(ApiError::Unexpected{418, "teapot"}); };
  report = pass();
  EXPECT_EQ(report.problem, SyncProblem(SyncProblem::Other{"418 teapot"}));

  // A newer community format replaces any problem.
  api.community = [] { return ApiResult<json>(json{{"v", 3}}); };
  // The session a1 is still unsent and fails with 418 again, yet UpdateApp is what the report
  // shows.
  report = pass();
  EXPECT_EQ(report.problem, SyncProblem(SyncProblem::UpdateApp{}));
  EXPECT_FALSE(report.wroteDataAddon);
}

}  // namespace
}  // namespace qh
