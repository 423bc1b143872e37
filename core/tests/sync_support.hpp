// Helpers for the sync tests: a scripted in-memory web service, and game folders whose
// SavedVariables files are written from a short description.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "api.hpp"
#include "discovery.hpp"
#include "scratch_dir.hpp"
#include "state.hpp"
#include "support/fake_service.hpp"

namespace qh::testing {

using nlohmann::json;

// Answers every operation from a replaceable function and records each call in order.
class ScriptedApi final : public ServiceApi {
 public:
  // One shape serves the six recorded operations, so a field that an operation doesn't use keeps
  // its empty value: get_community fills in op and token and leaves items empty.
  struct Call {
    std::string op;  // "get_community", "upload_sessions", ...
    std::string token;
    std::vector<json> items;  // sessions, scans or gold characters sent
    std::string account;      // upload_gold's game-account identifier
    std::optional<PricesQuery> query;
    std::int64_t now = 0;  // upload_scans
  };

  // Each of these functions runs anew at every call, so a test can give one that keeps state and
  // answers the first call differently from the second. This default is the answer for a token
  // with no community membership.
  std::function<ApiResult<json>()> community = [] {
    return json{{"v", 1}, {"member", false}, {"farms", json::array()}};
  };
  // By default every session is accepted.
  std::function<ApiResult<UploadResult>(std::span<const json>)> sessions = [](std::span<const json> sent) {
    UploadResult r;
    // A session without an id counts as accepted under the empty string. An id that isn't a string
    // makes value() throw.
    for (const json& s : sent) r.accepted.push_back(s.value("id", ""));
    return ApiResult<UploadResult>(std::move(r));
  };
  // The answer holds a single status however many scans are sent. A test that needs one status per
  // scan sets its own function.
  std::function<ApiResult<ScanUploadResult>(std::span<const json>)> scans = [](std::span<const json>) {
    return ApiResult<ScanUploadResult>(ScanUploadResult{true, {ScanStatus{"accepted", std::nullopt}}});
  };
  // The default is an empty object inside the optional, which is a different answer from an empty
  // optional.
  std::function<ApiResult<std::optional<json>>(const PricesQuery&)> prices = [](const PricesQuery&) {
    return ApiResult<std::optional<json>>(json::object());
  };
  std::function<ApiResult<GoldUploadResult>(std::span<const json>)> gold = [](std::span<const json> chars) {
    // Reports as many characters saved as were sent, so the count follows the batch: three
    // characters give 3, an empty batch gives 0.
    return ApiResult<GoldUploadResult>(GoldUploadResult{chars.size(), {}});
  };
  std::function<ApiResult<std::uint64_t>()> remove_gold = [] { return ApiResult<std::uint64_t>(0); };

  // An entry is added before the scripted function runs. A call that is answered with an error is
  // therefore recorded too, and the function can find its own call in calls.back().
  std::vector<Call> calls;

  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.op);
    return out;
  }
  // The pointers lead into the calls vector, so a later recorded operation may move the entries
  // and leave them dangling. Fetch them again after each further call on the api.
  std::vector<const Call*> calls_of(std::string_view op) const {
    std::vector<const Call*> out;
    for (const Call& c : calls) {
      if (c.op == op) out.push_back(&c);
    }
    return out;
  }

  // The two link operations and put_settings always fail with this fixed error and leave nothing
  // in calls, so a test can't detect from calls that they were used.
  ApiResult<LinkStart> link_start() override { return std::unexpected(ApiError::Unexpected{0, "not scripted"}); }
  ApiResult<LinkPoll> link_poll(std::string_view) override {
    return std::unexpected(ApiError::Unexpected{0, "not scripted"});
  }
  ApiResult<bool> put_settings(std::string_view, bool) override {
    return std::unexpected(ApiError::Unexpected{0, "not scripted"});
  }
  ApiResult<UploadResult> upload_sessions(std::string_view token, std::span<const std::string> sent) override {
    const std::vector<json> items = parsed(sent);
    // The record takes its own copy of the items. The function called next sees the local vector,
    // which stays put even if calls grows in the meantime.
    calls.push_back({"upload_sessions", std::string(token), items, "", std::nullopt, 0});
    return sessions(items);
  }
  ApiResult<json> get_community(std::string_view token) override {
    calls.push_back({"get_community", std::string(token), {}, "", std::nullopt, 0});
    return community();
  }
  ApiResult<ScanUploadResult> upload_scans(std::string_view token, std::span<const std::string> sent,
                                           std::int64_t now) override {
    const std::vector<json> items = parsed(sent);
    // The caller's clock is kept here, so a test can check which time the upload was given.
    calls.push_back({"upload_scans", std::string(token), items, "", std::nullopt, now});
    return scans(items);
  }
  ApiResult<std::optional<json>> get_prices(std::string_view token, const PricesQuery& query) override {
    calls.push_back({"get_prices", std::string(token), {}, "", query, 0});
    return prices(query);
  }
  ApiResult<GoldUploadResult> upload_gold(std::string_view token, std::string_view account,
                                          std::span<const std::string> chars) override {
    const std::vector<json> items = parsed(chars);
    calls.push_back({"upload_gold", std::string(token), items, std::string(account), std::nullopt, 0});
    return gold(items);
  }
  ApiResult<std::uint64_t> delete_gold(std::string_view token) override {
    calls.push_back({"delete_gold", std::string(token), {}, "", std::nullopt, 0});
    return remove_gold();
  }

 private:
  // The objects sent, as values; text that is not JSON fails the test.
  static std::vector<json> parsed(std::span<const std::string> objects) {
    std::vector<json> out;
    for (const std::string& text : objects) {
      // Text that doesn't parse becomes a discarded value instead of an exception. It keeps its
      // place in the list, so later items still line up with the objects sent, and the non-fatal
      // check below prints the offending text.
      out.push_back(json::parse(text, nullptr, /*allow_exceptions=*/false));
      EXPECT_FALSE(out.back().is_discarded()) << text;
    }
    return out;
  }
};

// The test web service's answer to a batch of sessions: every session that has an id is accepted.
inline test::Reply accept_all_sessions(const test::RecordedRequest& request) {
  // A body that isn't JSON, or has no "sessions" key, throws here. Ids are echoed back as they
  // came, whatever their type: sessions {"id":"S-1"} and {} give {"accepted":["S-1"]}.
  const json body = json::parse(request.body);
  json accepted = json::array();
  for (const json& s : body.at("sessions")) {
    if (s.contains("id")) accepted.push_back(s.at("id"));
  }
  return test::Reply::json(json{{"accepted", accepted}}.dump());
}

// ---- SavedVariables files from a description ----

struct SessionData {
  std::string id;
  std::int64_t started = 0;
  // Written to the file when true; when false the key is left out altogether, not written as
  // false.
  bool noShare = false;
};
struct ScanData {
  std::string house;
  std::int64_t time = 0;
};
// Has the same fields as ScanData but ends up differently in the file: a house seen is written as
// a bare time, a scan as a table with a total and items.
struct SeenData {
  std::string house;
  std::int64_t time = 0;
};
struct GoldCharData {
  std::string key;
  std::string name;
  std::vector<std::string> dates;  // each with some gold
};
struct AccountData {
  std::vector<SessionData> sessions;
  std::vector<ScanData> scans;
  std::vector<SeenData> seen;
  std::vector<GoldCharData> gold;
  // The two formats become the "v" of the farm and goldBook tables, so a test can write a file
  // that claims another format while the rest stays the same.
  std::int64_t farm_format = 1;
  std::int64_t gold_format = 1;
};

// All four tables are written even when their lists are empty, so a default AccountData still
// gives a complete file. Ids, houses, keys and names go between the quotes unescaped: a quote or
// backslash in one would change the Lua around it.
inline std::string account_lua(const AccountData& account) {
  std::string out = "QuillhavenDB = {\n";
  out += "\t[\"farm\"] = {\n\t\t[\"v\"] = " + std::to_string(account.farm_format) + ",\n\t\t[\"sessions\"] = {\n";
  for (const SessionData& s : account.sessions) {
    // The session ends 600 seconds after it starts, which matches the time of its single segment:
    // a start of 1700000000 gives an end of 1700000600.
    out += "\t\t\t{ [\"id\"] = \"" + s.id + "\", [\"started\"] = " + std::to_string(s.started) +
           ", [\"ended\"] = " + std::to_string(s.started + 600) + ", [\"char\"] = \"Leona-Sanguino\"" +
           (s.noShare ? ", [\"noShare\"] = true" : "") +
           ", [\"segs\"] = { { [\"mapID\"] = 2112, [\"time\"] = 600 } } },\n";
  }
  out += "\t\t},\n\t},\n";
  out += "\t[\"scans\"] = {\n";
  for (const ScanData& s : account.scans) {
    // The items are the same for each scan, so two scans in a file differ just in house and time.
    out += "\t\t[\"" + s.house + "\"] = { [\"time\"] = " + std::to_string(s.time) +
           ", [\"total\"] = 2, [\"items\"] = { [190395] = { [\"minUnit\"] = 100, [\"quantity\"] = 3, [\"listings\"] = "
           "1, [\"median\"] = 110, [\"avgUnit\"] = 105 } } },\n";
  }
  out += "\t},\n\t[\"seenHouses\"] = {\n";
  for (const SeenData& s : account.seen) out += "\t\t[\"" + s.house + "\"] = " + std::to_string(s.time) + ",\n";
  out += "\t},\n";
  out += "\t[\"goldBook\"] = {\n\t\t[\"v\"] = " + std::to_string(account.gold_format) + ",\n\t\t[\"chars\"] = {\n";
  for (const GoldCharData& c : account.gold) {
    out += "\t\t\t[\"" + c.key + "\"] = { [\"name\"] = \"" + c.name + "\", [\"days\"] = {\n";
    for (const std::string& date : c.dates) {
      // The amount follows from the date, so a day keeps its hash from one file to the next.
      std::string digits;
      // Dropping the dashes leaves a plain number, "2024-03-05" becoming 20240305. With them Lua
      // would read a subtraction.
      for (char ch : date) {
        if (ch != '-') digits += ch;
      }
      out += "\t\t\t\t[\"" + date + "\"] = { [\"gold\"] = " + digits + " },\n";
    }
    out += "\t\t\t} },\n";
  }
  out += "\t\t},\n\t},\n}\n";
  return out;
}

// A game folder with one installation "_retail_" carrying the addon.
class GameFolder {
 public:
  // Passing std::nullopt leaves out Config.wtf, for tests of an installation that names no portal.
  // The Account folder is made but stays empty until set_account is called.
  explicit GameFolder(std::optional<std::string> portal = "eu") {
    const auto addon = install_path() / "Interface" / "AddOns" / "Quillhaven";
    std::filesystem::create_directories(addon);
    write_text(addon / "Quillhaven.toc", "## Title: Quillhaven\n## Interface: 110005\n");
    std::filesystem::create_directories(install_path() / "WTF" / "Account");
    if (portal) write_text(install_path() / "WTF" / "Config.wtf", "SET portal \"" + *portal + "\"\n");
  }

  std::filesystem::path root() const { return dir_.path(); }
  std::filesystem::path install_path() const { return dir_ / "_retail_"; }
  // Filled in by hand, without running discovery. The last value repeats the Interface line that
  // the constructor writes to the .toc, so change the two together.
  Install install() const { return Install{"_retail_", install_path(), "## Interface: 110005"}; }

  // Writes (or replaces) an account's SavedVariables file.
  void set_account(const std::string& name, const std::string& lua_text) {
    // The text is written as given, so a test can also store Lua that is broken or has an unusual
    // shape.
    const auto folder = install_path() / "WTF" / "Account" / name / "SavedVariables";
    std::filesystem::create_directories(folder);
    write_text(folder / "Quillhaven.lua", lua_text);
  }
  void set_account(const std::string& name, const AccountData& account) { set_account(name, account_lua(account)); }

  // Lists the folder again on each call, so an account added later shows up in a new call and not
  // in a list taken earlier.
  std::vector<GameAccount> accounts() const { return list_accounts(install_path()); }

  // This is just the path. The constructor makes neither the file nor its QuillhavenData folder,
  // so a test can check whether the code under test did.
  std::filesystem::path data_lua() const {
    return install_path() / "Interface" / "AddOns" / "QuillhavenData" / "Data.lua";
  }

 private:
  ScratchDir dir_;
};

// "YYYY-MM-DD" dates of `count` consecutive days ending with `last_day` (a day index), oldest first.
inline std::vector<std::string> consecutive_dates(std::int64_t last_day, std::size_t count) {
  std::vector<std::string> out;
  // Counting down from count and stopping before 0 keeps the unsigned index from wrapping. A
  // last_day of 10 and a count of 3 give days 8, 9 and 10; a count of 0 gives none. The cast keeps
  // the subtraction signed, so days before the epoch work too.
  for (std::size_t i = count; i > 0; --i) out.push_back(date_of_day(last_day - static_cast<std::int64_t>(i) + 1));
  return out;
}

}  // namespace qh::testing
