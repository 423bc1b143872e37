/*
 * Pins the exact JSON text of Status, LastSync and SyncProblem, the log form of a problem, and the
 * step from an ApiError to a problem. The JSON is compared as whole strings, so key order,
 * spacing, escapes and the use of null are all part of the format. Two of the tests also parse the
 * result with nlohmann::json, which catches text that is not JSON at all. The last two tests walk
 * through tables of cases: problem to text, then error to problem.
 */
#include "status.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "api.hpp"
#include "platform/os_name.hpp"

namespace qh {
namespace {

// Unset values must appear as null and empty lists as [], never as missing keys. Only the platform
// is filled in at run time, from os_name(). The app version is written out here and in the full
// test below, so both texts have to change together with it.
TEST(StatusJson, EmptyStatusHasEveryKeyInOrder) {
  EXPECT_EQ(Status{}.to_json(),
            R"({"onboarded":false,"linked":false,"language":"en","autostart":false,"autoUpdate":false,)"
            R"("goldBook":false,"server":"","devBuild":false,"wowRoot":null,"versions":[],"version":null,)"
            R"("accounts":[],"needsAddon":false,"syncing":false,"last":null,"nextRetryAt":null,"uploadedToday":0,)"
            R"("uploadedTotal":0,"lastScan":null,"restartWow":false,"appVersion":"0.1.9","buildTime":null,)"
            R"("platform":")" +
                std::string(os_name()) + R"(","updateReady":null})");
}

// The values sit at the edges of their types. The largest unsigned 64-bit number,
// 18446744073709551615, has to keep every digit: passed through a double it would round to
// 18446744073709551616.
TEST(StatusJson, FullStatusWithTwoAccounts) {
  LastSync last;
  last.at = 1741600000;
  last.accounts = {
      AccountStatus{.name = "_retail_/ACCOUNT1",
                    .sessions = 12,
                    .uploaded = 3,
                    .duplicate = 2,
                    .rejected = 1,
                    .notShared = 4,
                    .pending = 2,
                    .error = std::nullopt,
                    .updateApp = false,
                    .scansUploaded = 2,
                    .scansError = "escaneo \"gm1-Horde\" rechazado:\nviejo",
                    .goldDays = std::numeric_limits<std::uint64_t>::max(),
                    .goldError = std::nullopt},
      AccountStatus{.name = "_classic_/CUENTA\x01Ñ",
                    .error = "no se entiende: línea 3, columna 5: tabla sin cerrar",
                    .updateApp = true,
                    .goldError = "C:\\WoW\\x"},
  };
  last.sharing = true;
  last.member = false;
  last.farmsReceived = 40;
  last.priceHouses = 2;
  last.prices = {PriceHouse{"gm1-Horde", 1741590000, 25000, true}, PriceHouse{"gm3-Alliance", -5, 0, false}};
  // The smallest signed 64-bit number has no positive counterpart, so code that negated it to
  // print the digits would overflow.
  last.total = std::numeric_limits<std::int64_t>::min();
  last.uploadedThrough = 1741500000;
  last.createdDataAddon = true;
  last.wroteDataAddon = true;
  last.problem = SyncProblem::Offline{"límite de subidas por hoy"};

  Status status;
  status.onboarded = true;
  status.linked = true;
  status.language = "es";
  status.autostart = true;
  status.autoUpdate = true;
  status.goldBook = true;
  status.server = "http://127.0.0.1:8787";
  status.devBuild = true;
  status.wowRoot = "/games/World of Warcraft";
  status.versions = {{"_retail_"}, {"_classic_"}};
  status.version = "_retail_";
  status.accounts = {"ACCOUNT1", "CUENTA"};
  status.syncing = true;
  status.last = last.clone();
  status.nextRetryAt = 1741600300;
  status.uploadedToday = 3;
  status.uploadedTotal = 120;
  status.lastScan = 1741599000;
  status.restartWow = true;
  status.buildTime = 1741000000;
  status.updateReady = "0.2.0";

  // In raw strings a backslash and the letter after it stay two characters, so \n below is the
  // JSON escape and not a line break.
  const std::string want =
      R"({"onboarded":true,"linked":true,"language":"es","autostart":true,"autoUpdate":true,"goldBook":true,)"
      R"("server":"http://127.0.0.1:8787","devBuild":true,"wowRoot":"/games/World of Warcraft",)"
      R"("versions":[{"name":"_retail_"},{"name":"_classic_"}],"version":"_retail_",)"
      R"("accounts":["ACCOUNT1","CUENTA"],"needsAddon":false,"syncing":true,)"
      R"("last":{"at":1741600000,"accounts":[)"
      R"({"name":"_retail_/ACCOUNT1","sessions":12,"uploaded":3,"duplicate":2,"rejected":1,"notShared":4,)"
      R"("pending":2,"error":null,"updateApp":false,"scansUploaded":2,)"
      R"("scansError":"escaneo \"gm1-Horde\" rechazado:\nviejo","goldDays":18446744073709551615,"goldError":null},)"
      R"({"name":"_classic_/CUENTA\u0001Ñ","sessions":0,"uploaded":0,"duplicate":0,"rejected":0,"notShared":0,)"
      R"("pending":0,"error":"no se entiende: línea 3, columna 5: tabla sin cerrar","updateApp":true,)"
      R"("scansUploaded":0,"scansError":null,"goldDays":0,"goldError":"C:\\WoW\\x"}],)"
      R"("sharing":true,"member":false,"farmsReceived":40,"priceHouses":2,)"
      R"("prices":[{"ah":"gm1-Horde","time":1741590000,"items":25000,"mine":true},)"
      R"({"ah":"gm3-Alliance","time":-5,"items":0,"mine":false}],)"
      R"("total":-9223372036854775808,"uploadedThrough":1741500000,"createdDataAddon":true,"wroteDataAddon":true,)"
      R"("problem":{"kind":"offline","detail":"límite de subidas por hoy"}},)"
      R"("nextRetryAt":1741600300,"uploadedToday":3,"uploadedTotal":120,"lastScan":1741599000,"restartWow":true,)"
      R"("appVersion":"0.1.9","buildTime":1741000000,"platform":")" +
      std::string(os_name()) + R"(","updateReady":"0.2.0"})";
  const std::string got = status.to_json();
  EXPECT_EQ(got, want);
  // With exceptions turned off by the last argument, a parse error gives a discarded value, so bad
  // JSON fails this check without throwing.
  EXPECT_FALSE(nlohmann::json::parse(got, nullptr, false).is_discarded());
}

// Null keeps "not known" apart from a real false or 0 for sharing, member, farmsReceived,
// priceHouses and total. uploadedThrough has no such state and prints 0. A problem without a
// detail has no detail key, not a null one.
TEST(StatusJson, FailedCommunityRequestLeavesItsValuesNull) {
  LastSync last;
  last.at = 10;
  last.problem = SyncProblem::NeedsLink{};
  EXPECT_EQ(last.to_json(),
            R"({"at":10,"accounts":[],"sharing":null,"member":null,"farmsReceived":null,"priceHouses":null,)"
            R"("prices":[],"total":null,"uploadedThrough":0,"createdDataAddon":false,"wroteDataAddon":false,)"
            R"("problem":{"kind":"needsLink"}})");
}

// The bytes 0xff and 0xfe never occur in UTF-8. Each one must turn into its own U+FFFD, so two bad
// bytes become the six bytes EF BF BD EF BF BD.
TEST(StatusJson, InvalidUtf8StillGivesValidJson) {
  Status status;
  status.wowRoot = std::string("/juegos/\xff\xfe");
  const std::string got = status.to_json();
  EXPECT_NE(got.find(R"("wowRoot":"/juegos/)"
                     "\xEF\xBF\xBD\xEF\xBF\xBD"
                     R"(")"),
            std::string::npos)
      << got;
  EXPECT_FALSE(nlohmann::json::parse(got, nullptr, false).is_discarded());
}

TEST(SyncProblemForms, JsonAndLogText) {
  struct Case {
    SyncProblem problem;
    const char* json;
    const char* log;
  };
  // The text with control characters is given with its length, 10, because the zero byte inside
  // would otherwise end it. Its literal is split before the e, since \x1be would be read as one
  // longer hex escape.
  const Case cases[] = {
      {SyncProblem::Offline{"error 503 del servidor"}, R"({"kind":"offline","detail":"error 503 del servidor"})",
       R"(Offline("error 503 del servidor"))"},
      {SyncProblem::NeedsLink{}, R"({"kind":"needsLink"})", "NeedsLink"},
      {SyncProblem::SharingOff{}, R"({"kind":"sharingOff"})", "SharingOff"},
      {SyncProblem::UpdateApp{}, R"({"kind":"updateApp"})", "UpdateApp"},
      {SyncProblem::WriteFailed{"no se puede escribir"}, R"({"kind":"writeFailed","detail":"no se puede escribir"})",
       R"(WriteFailed("no se puede escribir"))"},
      {SyncProblem::Other{"404 "}, R"({"kind":"other","detail":"404 "})", R"(Other("404 "))"},
      {SyncProblem::Other{"dijo \"no\"\ny\\o"}, R"({"kind":"other","detail":"dijo \"no\"\ny\\o"})",
       R"(Other("dijo \"no\"\ny\\o"))"},
      {SyncProblem::Offline{std::string("a\tb\rc\0d\x1b"
                                        "e\x7f",
                                        10)},
       R"({"kind":"offline","detail":"a\tb\rc\u0000d\u001be)"
       "\x7f"
       R"("})",
       R"(Offline("a\tb\rc\0d\u{1b}e\u{7f}"))"},
      {SyncProblem::Other{"año 'x' \u00a0\u200b€"},
       R"({"kind":"other","detail":"año 'x' )"
       "\u00a0\u200b€"
       R"("})",
       R"(Other("año 'x' \u{a0}\u{200b}€"))"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.problem.to_json(), c.json);
    EXPECT_EQ(c.problem.log_text(), c.log);
  }
}

TEST(SyncProblemForms, FromApiError) {
  struct Case {
    ApiError error;
    SyncProblem want;
  };
  // A failing server and a used-up upload limit both become Offline, told apart only by the
  // detail. Unexpected joins status, a space and message, so an empty message leaves "404 " with
  // the space at its end.
  const Case cases[] = {
      {ApiError::Offline{"Connection refused"}, SyncProblem::Offline{"Connection refused"}},
      {ApiError::ServerFailed{503}, SyncProblem::Offline{"error 503 del servidor"}},
      {ApiError::ServerFailed{500}, SyncProblem::Offline{"error 500 del servidor"}},
      {ApiError::Unlinked{}, SyncProblem::NeedsLink{}},
      {ApiError::SharingOff{}, SyncProblem::SharingOff{}},
      {ApiError::UpdateApp{}, SyncProblem::UpdateApp{}},
      {ApiError::RateLimited{}, SyncProblem::Offline{"límite de subidas por hoy"}},
      {ApiError::Unexpected{404, ""}, SyncProblem::Other{"404 "}},
      {ApiError::Unexpected{200, "missing field `code`"}, SyncProblem::Other{"200 missing field `code`"}},
  };
  for (const Case& c : cases) {
    const SyncProblem got = problem_from_error(c.error);
    EXPECT_EQ(got, c.want) << c.want.log_text();
  }
  EXPECT_EQ(problem_from_error(ApiError::ServerFailed{503}).log_text(), R"(Offline("error 503 del servidor"))");
}

}  // namespace
}  // namespace qh
