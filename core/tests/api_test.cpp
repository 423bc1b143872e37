/*
 * Drives ApiClient against a FakeService and checks both ends: the requests the service recorded,
 * and the value or ApiError the caller got. A typical test scripts a reply for a method and path
 * with service.on, calls one operation and compares. Many tests are tables that script the same
 * path again for the next row, so they rely on the newest reply winning. Where success is expected
 * the result goes through value(); where failure is, get_if picks out the kind of error. The
 * groups go from request bytes through decoding and error mapping to compression, size caps,
 * deadlines, redirects and TLS.
 */
#include "api.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "build_config.hpp"
#include "support/fake_service.hpp"

namespace qh {
namespace {

using nlohmann::json;
using test::FakeService;
using test::RecordedRequest;
using test::Reply;

const std::string kVersion(build::version);

// The value of a result, or a recorded failure naming the error and a default value.
template <class T>
T value(ApiResult<T> result) {
  // result is a by-value parameter, so moving out of it leaves the caller's own copy untouched.
  if (result) return std::move(*result);
  // ADD_FAILURE doesn't stop the test. The caller goes on with T{}, so T needs a default
  // constructor, and a comparison that follows may report a second failure.
  ADD_FAILURE() << "failed with: " << result.error().fmt();
  return T{};
}

std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// ---- what each operation sends and what it makes of the answer ----

struct OperationCase {
  const char* name;
  const char* method;
  const char* target;                // as it reaches the service
  // No value means that the header must be absent, not that it goes unchecked.
  std::optional<std::string> token;  // the authorization header expected
  // No value means an empty body and no Content-Type or Content-Length header.
  std::optional<std::string> body;   // the exact body bytes expected
  std::string answer;                // what the service answers
  // Makes exactly one call, because the test asserts that the service saw one request.
  std::function<void(ServiceApi&)> call_and_check;
};

TEST(ApiClientOperations, SendExactlyTheRequestAndReadTheAnswer) {
  // The objects go into the bodies as they are written.
  const std::vector<std::string> sessions = {R"({"gold":[1,2.5],"id":"s1","zone":"Elwynn"})", R"({"id":"s2"})"};
  const std::vector<std::string> scans = {R"({"house":"gm1-Horde","items":{"2589":[5,12]}})"};
  const std::vector<std::string> chars = {R"({"copper":12345,"name":"Ana"})"};

  const std::vector<OperationCase> cases = {
      {"link_start", "POST", "/api/v1/link/start", std::nullopt, "{}",
       R"({"code":"AB12","pollToken":"pt","expiresIn":600,"linkUrl":"https://x/link","extra":1})",
       [](ServiceApi& api) {
         // The answer also carries an `extra` member, which must be ignored rather than refused.
         EXPECT_EQ(value(api.link_start()), (LinkStart{"AB12", "pt", 600, "https://x/link"}));
       }},
      {"link_poll", "POST", "/api/v1/link/poll", std::nullopt, R"({"pollToken":"pt 1"})",
       R"({"status":"ok","token":"device-token"})",
       [](ServiceApi& api) { EXPECT_EQ(value(api.link_poll("pt 1")), (LinkPoll{LinkPoll::Token{"device-token"}})); }},
      {"put_settings", "PUT", "/api/v1/settings", "Bearer tok", R"({"sharing":true})", R"({"sharing":false})",
       [](ServiceApi& api) { EXPECT_EQ(value(api.put_settings("tok", true)), false); }},
      {"upload_sessions", "POST", "/api/v1/sessions", "Bearer tok",
       R"({"app":")" + kVersion + R"(","sessions":[{"gold":[1,2.5],"id":"s1","zone":"Elwynn"},{"id":"s2"}],"v":1})",
       R"({"accepted":["s1"],"duplicate":["s2"],"rejected":[{"id":"s3","reason":"bad"}]})",
       [&](ServiceApi& api) {
         EXPECT_EQ(value(api.upload_sessions("tok", sessions)), (UploadResult{{"s1"}, {"s2"}, {{"s3", "bad"}}}));
       }},
      {"get_community", "GET", "/api/v1/community", "Bearer tok", std::nullopt, R"({"b":[1,{"c":null}],"a":"x"})",
       [](ServiceApi& api) {
         // The answer lists b before a. Objects compare by content, so the order of keys doesn't
         // matter here, while the order inside the array does.
         EXPECT_EQ(value(api.get_community("tok")), json::parse(R"({"a":"x","b":[1,{"c":null}]})"));
       }},
      {"upload_scans", "POST", "/api/v1/scans", "Bearer tok",
       R"({"app":")" + kVersion + R"(","now":-7,"scans":[{"house":"gm1-Horde","items":{"2589":[5,12]}}],"v":1})",
       R"({"shared":true,"results":[{"status":"ok"},{"status":"rejected","reason":"old"},{"status":"x","reason":null}]})",
       [&](ServiceApi& api) {
         // The third entry has a null reason and the first has none at all; both are read as no
         // reason. The unknown status "x" is passed through as text, and the negative time goes
         // out as it is.
         EXPECT_EQ(value(api.upload_scans("tok", scans, -7)),
                   (ScanUploadResult{true, {{"ok", std::nullopt}, {"rejected", "old"}, {"x", std::nullopt}}}));
       }},
      {"get_prices", "GET", "/api/v1/prices?region=eu&houses=gm1-Horde&saved=2", "Bearer tok", std::nullopt,
       R"({"houses":{}})",
       [](ServiceApi& api) {
         // history and etags stay unset, and the expected target has no trace of them.
         PricesQuery query;
         query.region = "eu";
         query.houses = {"gm1-Horde"};
         query.saved = 2;
         // The outer result tells success from failure. The optional inside it is empty for a 304
         // and holds the document here.
         EXPECT_EQ(value(api.get_prices("tok", query)), std::optional<json>(json::parse(R"({"houses":{}})")));
       }},
      {"upload_gold", "POST", "/api/v1/gold", "Bearer tok",
       R"({"app":")" + kVersion + R"(","chars":[{"copper":12345,"name":"Ana"}],"v":1,"wowAccount":"ACC#1"})",
       R"({"saved":3,"rejected":[{"name":"Bo"},"x",4]})",
       [&](ServiceApi& api) {
         // Rejected entries are kept as raw JSON, so an object, a string and a number can stand
         // side by side.
         EXPECT_EQ(value(api.upload_gold("tok", "ACC#1", chars)),
                   (GoldUploadResult{3, {json::parse(R"({"name":"Bo"})"), "x", 4}}));
       }},
      {"delete_gold", "DELETE", "/api/v1/gold", "Bearer tok", std::nullopt, R"({"deleted":18446744073709551615})",
       [](ServiceApi& api) { EXPECT_EQ(value(api.delete_gold("tok")), std::uint64_t{18446744073709551615u}); }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh service for each case, so the recorded requests belong to this case alone.
    FakeService service;
    const std::string target = c.target;
    // Replies are scripted by path without the query, so "/api/v1/prices?region=eu..." is cut to
    // "/api/v1/prices". Without a '?' find gives npos, and substr then returns the whole target.
    const std::string path = target.substr(0, target.find('?'));
    service.on(c.method, path, Reply::json(c.answer));
    ApiClient client(service.base_url(), kVersion);
    c.call_and_check(client);

    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    const RecordedRequest& r = seen[0];
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.header("Accept"), "application/json");
    EXPECT_EQ(r.header("Accept-Encoding"), "gzip");
    EXPECT_EQ(r.header("Authorization"), c.token);
    // The headers expected on every request. Those that depend on a token or a body are added
    // below, and the sort then brings the list into the order that header_names() is compared in.
    std::vector<std::string> expected = names({"accept", "accept-encoding", "host"});
    if (c.token) expected.push_back("authorization");
    if (c.body) {
      EXPECT_EQ(r.body, *c.body);
      EXPECT_EQ(r.header("Content-Type"), "application/json");
      // Counts bytes: the body {} of link_start must be announced as 2.
      EXPECT_EQ(r.header("Content-Length"), std::to_string(c.body->size()));
      expected.push_back("content-length");
      expected.push_back("content-type");
    } else {
      EXPECT_EQ(r.body, "");
    }
    std::sort(expected.begin(), expected.end());
    // Nothing else goes out: no user agent of our own, no Expect.
    EXPECT_EQ(r.header_names(), expected);
  }
}

TEST(ApiClientOperations, PricesQueryAndIfNoneMatch) {
  FakeService service;
  service.on("GET", "/api/v1/prices", Reply::json("[]"));
  ApiClient client(service.base_url(), kVersion);

  // With nothing set, the target must not even carry a bare question mark.
  PricesQuery nothing;
  EXPECT_EQ(value(client.get_prices("tok", nothing)), std::optional<json>(json::array()));
  PricesQuery full;
  full.region = "eu";
  full.houses = {"gm1-Alliance", "gm1-Horde"};
  full.history = "gm2-Horde";
  full.saved = 3;
  // The empty tag and the one with a quote inside can't be written as a quoted entity tag and are
  // left out. The other two are quoted and joined, which gives "a", "d". The call itself still
  // succeeds.
  full.etags = {"a", "", "b\"c", "d"};
  EXPECT_TRUE(client.get_prices("tok", full).has_value());

  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].target, "/api/v1/prices");
  EXPECT_EQ(seen[0].header_count("If-None-Match"), 0u);
  EXPECT_EQ(seen[1].target, "/api/v1/prices?region=eu&houses=gm1-Alliance,gm1-Horde&history=gm2-Horde&saved=3");
  EXPECT_EQ(seen[1].header("If-None-Match"), R"("a", "d")");
}

TEST(ApiClientOperations, BaseUrlLosesEveryTrailingSlash) {
  // An address made of slashes alone ends up empty, like an empty one, instead of keeping its last
  // slash.
  EXPECT_EQ(ApiClient("http://h:1///", "v").base_url(), "http://h:1");
  EXPECT_EQ(ApiClient("///", "v").base_url(), "");
  EXPECT_EQ(ApiClient("", "v").base_url(), "");

  FakeService service;
  service.on("GET", "/api/v1/community", Reply::json("1"));
  ApiClient client(service.base_url() + "///", kVersion);
  EXPECT_EQ(value(client.get_community("t")), json(1));
  ASSERT_EQ(service.request_count(), 1u);
  // Slashes left over from the base address would show up at the front of this target.
  EXPECT_EQ(service.requests()[0].target, "/api/v1/community");
}

TEST(ApiClientOperations, ShapeTolerantAnswers) {
  struct Case {
    const char* answer;
    LinkPoll poll;
  };
  // The status is compared exactly, so "EXPIRED" counts as pending, as does any answer here
  // without a usable status, even an array or a bare string. An "ok" whose token is missing or
  // isn't a string still counts as linked, with an empty token.
  const std::vector<Case> polls = {
      {R"({"status":"ok"})", {LinkPoll::Token{""}}},
      {R"({"status":"ok","token":5})", {LinkPoll::Token{""}}},
      {R"({"status":"expired","token":"t"})", {LinkPoll::Expired{}}},
      {R"({"status":"EXPIRED"})", {LinkPoll::Pending{}}},
      {R"({"status":"pending"})", {LinkPoll::Pending{}}},
      {R"({"status":1})", {LinkPoll::Pending{}}},
      {R"({})", {LinkPoll::Pending{}}},
      {R"(["ok","t"])", {LinkPoll::Pending{}}},
      {R"("ok")", {LinkPoll::Pending{}}},
  };
  FakeService service;
  ApiClient client(service.base_url(), kVersion);
  for (const auto& c : polls) {
    SCOPED_TRACE(c.answer);
    service.on("POST", "/api/v1/link/poll", Reply::json(c.answer));
    EXPECT_EQ(value(client.link_poll("p")), c.poll);
  }

  struct SharingCase {
    bool sent;
    const char* answer;
    // What the caller gets: the answer's `sharing` if it is a boolean, otherwise the value that
    // was sent. The string "false" is no boolean, so sending true gives true.
    bool result;
  };
  for (const auto& c : std::vector<SharingCase>{{true, R"({"sharing":"false"})", true},
                                                {true, R"({"sharing":false})", false},
                                                {false, R"({"sharing":true})", true},
                                                {false, R"({})", false},
                                                {true, R"(null)", true},
                                                {true, R"([false])", true}}) {
    SCOPED_TRACE(c.answer);
    service.on("PUT", "/api/v1/settings", Reply::json(c.answer));
    EXPECT_EQ(value(client.put_settings("t", c.sent)), c.result);
  }

  struct DeletedCase {
    const char* answer;
    // The count if it is a whole number that fits 64 unsigned bits, otherwise 0. So 2.0 gives 0
    // because it is written as a fraction, and 18446744073709551616 gives 0 because it is one more
    // than the type can hold. A wrong shape isn't an error here, unlike in the records decoded
    // further down.
    std::uint64_t deleted;
  };
  for (const auto& c : std::vector<DeletedCase>{{R"({"deleted":7})", 7},
                                                {R"({"deleted":0})", 0},
                                                {R"({"deleted":-1})", 0},
                                                {R"({"deleted":2.5})", 0},
                                                {R"({"deleted":2.0})", 0},
                                                {R"({"deleted":"7"})", 0},
                                                {R"({"deleted":18446744073709551616})", 0},
                                                {R"([7])", 0},
                                                {R"({})", 0}}) {
    SCOPED_TRACE(c.answer);
    service.on("DELETE", "/api/v1/gold", Reply::json(c.answer));
    EXPECT_EQ(value(client.delete_gold("t")), c.deleted);
  }
}

// ---- decoding the answer records ----

template <class T>
struct DecodeCase {
  const char* answer;
  std::optional<T> record;   // nothing: decoding fails
  // Looked for as a substring. The empty default is found in any text, so a failing row without it
  // checks just the kind of error and its status.
  const char* failure = "";  // part of the failure text
};

// Runs one operation against each scripted answer and expects either the given record or an
// Unexpected error with status 200 whose text names the problem. The ASSERT macros return from
// this function, not from the test that called it, so the first fatal failure skips the rows after
// it. They also need the return type to stay void.
template <class T, class Call>
void check_decoding(const char* method, const char* path, const std::vector<DecodeCase<T>>& cases, Call call) {
  FakeService service;
  ApiClient client(service.base_url(), kVersion);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    service.on(method, path, Reply::json(c.answer));
    const ApiResult<T> result = call(client);
    if (c.record) {
      ASSERT_TRUE(result.has_value()) << result.error().fmt();
      EXPECT_EQ(*result, *c.record);
    } else {
      ASSERT_FALSE(result.has_value());
      const ApiError& error = result.error();
      // get_if gives null when the error is of another kind, so a transport failure can't pass for
      // a decoding failure.
      const auto* unexpected = error.get_if<ApiError::Unexpected>();
      ASSERT_NE(unexpected, nullptr) << result.error().fmt();
      EXPECT_EQ(unexpected->status, 200);
      EXPECT_NE(unexpected->text.find(c.failure), std::string::npos) << unexpected->text;
    }
  }
}

TEST(ApiClientDecoding, LinkStart) {
  // The strings are the same in every good row, so only the number has to be given.
  const auto ok = [](std::int64_t expires) { return LinkStart{"c", "p", expires, "u"}; };
  // A record may come as an object, with its keys in any order, or as an array with its fields in
  // declaration order. An unknown key may even appear twice, but a known one may not. The array
  // must have exactly four entries. expiresIn has to be written as an integer: 5.0 and 5e0 are
  // refused, 9223372036854775807 is the last value that fits, and the next one fails.
  check_decoding<LinkStart>(
      "POST", "/api/v1/link/start",
      {
          {R"({"linkUrl":"u","expiresIn":-5,"pollToken":"p","code":"c"})", ok(-5)},
          {R"({"code":"c","pollToken":"p","expiresIn":1,"linkUrl":"u","x":1,"x":2})", ok(1)},
          {R"(["c","p",-9223372036854775808,"u"])", ok(INT64_MIN)},
          {R"({"code":"c","pollToken":"p","expiresIn":9223372036854775807,"linkUrl":"u"})", ok(INT64_MAX)},
          {R"({"code":"c","pollToken":"p","expiresIn":5})", std::nullopt, "missing field `linkUrl`"},
          {R"(["c","p",5])", std::nullopt, "struct LinkStart with 4 elements"},
          {R"(["c","p",5,"u","extra"])", std::nullopt, "struct LinkStart with 4 elements"},
          {R"({"code":"c","code":"d","pollToken":"p","expiresIn":5,"linkUrl":"u"})", std::nullopt,
           "duplicate field `code`"},
          {R"({"code":"c","pollToken":"p","expiresIn":5.0,"linkUrl":"u"})", std::nullopt, "i64"},
          {R"({"code":"c","pollToken":"p","expiresIn":5e0,"linkUrl":"u"})", std::nullopt, "i64"},
          {R"({"code":"c","pollToken":"p","expiresIn":9223372036854775808,"linkUrl":"u"})", std::nullopt, "i64"},
          {R"({"code":"c","pollToken":"p","expiresIn":"5","linkUrl":"u"})", std::nullopt, "i64"},
          {R"({"code":null,"pollToken":"p","expiresIn":5,"linkUrl":"u"})", std::nullopt, "a string"},
          {R"("c")", std::nullopt, "struct LinkStart"},
          {R"(null)", std::nullopt, "struct LinkStart"},
      },
      [](ApiClient& c) { return c.link_start(); });
}

TEST(ApiClientDecoding, UploadResult) {
  // Each list may be missing from the object, and the array may stop early: [["a"],["b"]] leaves
  // rejected empty. A null list is not a missing one and fails. A rejected entry has no such
  // freedom and needs both its id and its reason, whether it comes as an object or as a pair.
  check_decoding<UploadResult>("POST", "/api/v1/sessions",
                               {
                                   {R"({})", UploadResult{}},
                                   {R"([])", UploadResult{}},
                                   {R"([["a"],["b"]])", UploadResult{{"a"}, {"b"}, {}}},
                                   {R"({"rejected":[["s","why"],{"reason":"r","id":"t","more":0}],"other":true})",
                                    UploadResult{{}, {}, {{"s", "why"}, {"t", "r"}}}},
                                   {R"({"accepted":"s1"})", std::nullopt, "a sequence"},
                                   {R"({"accepted":null})", std::nullopt, "a sequence"},
                                   {R"({"accepted":["a",1]})", std::nullopt, "a string"},
                                   {R"({"accepted":[],"accepted":[]})", std::nullopt, "duplicate field `accepted`"},
                                   {R"({"rejected":[{"id":"a"}]})", std::nullopt, "missing field `reason`"},
                                   {R"({"rejected":[["a"]]})", std::nullopt, "struct Rejected with 2 elements"},
                                   {R"({"rejected":["a"]})", std::nullopt, "struct Rejected"},
                                   {R"([[],[],[],[]])", std::nullopt, "struct UploadResult with 3 elements"},
                                   {R"(7)", std::nullopt, "struct UploadResult"},
                               },
                               [](ApiClient& c) { return c.upload_sessions("t", {}); });
}

TEST(ApiClientDecoding, ScanUploadResult) {
  // The array [true] sets shared and leaves results empty. In an entry the reason may be null or
  // left out, so ["x"] is enough, but the status is required and [] fails. A repeated key fails
  // even if both values are the same, and 1 isn't taken for true.
  check_decoding<ScanUploadResult>(
      "POST", "/api/v1/scans",
      {
          {R"({})", ScanUploadResult{}},
          {R"([true])", ScanUploadResult{true, {}}},
          {R"({"results":[{"status":"ok","reason":null},["bad","old"],["x"]]})",
           ScanUploadResult{false, {{"ok", std::nullopt}, {"bad", "old"}, {"x", std::nullopt}}}},
          {R"({"shared":1})", std::nullopt, "a boolean"},
          {R"({"shared":true,"shared":true})", std::nullopt, "duplicate field `shared`"},
          {R"({"results":[{}]})", std::nullopt, "missing field `status`"},
          {R"({"results":[{"status":"ok","reason":3}]})", std::nullopt, "a string"},
          {R"({"results":[{"status":"ok","status":"ok"}]})", std::nullopt, "duplicate field `status`"},
          {R"({"results":[[]]})", std::nullopt, "struct ScanStatus with 2 elements"},
          {R"({"results":["ok"]})", std::nullopt, "struct ScanStatus"},
          {R"([false,[],1])", std::nullopt, "struct ScanUploadResult with 2 elements"},
          {R"("x")", std::nullopt, "struct ScanUploadResult"},
      },
      [](ApiClient& c) { return c.upload_scans("t", {}, 0); });
}

TEST(ApiClientDecoding, GoldUploadResult) {
  // saved must be written as an unsigned integer: 18446744073709551615 is accepted, while -1, 1e2
  // and 18446744073709551616 fail. The rejected list takes entries of any JSON type, null
  // included, but it has to be a list.
  check_decoding<GoldUploadResult>(
      "POST", "/api/v1/gold",
      {
          {R"({})", GoldUploadResult{}},
          {R"({"saved":18446744073709551615})", GoldUploadResult{18446744073709551615u, {}}},
          {R"([2,[1,"a",null,{"b":[]},1.5]])",
           GoldUploadResult{2, {json(1), json("a"), json(nullptr), json::parse(R"({"b":[]})"), json(1.5)}}},
          {R"({"saved":-1})", std::nullopt, "u64"},
          {R"({"saved":1e2})", std::nullopt, "u64"},
          {R"({"saved":18446744073709551616})", std::nullopt, "u64"},
          {R"({"saved":1,"saved":1})", std::nullopt, "duplicate field `saved`"},
          {R"({"rejected":{}})", std::nullopt, "a sequence"},
          {R"([1,[],0])", std::nullopt, "struct GoldUploadResult with 2 elements"},
          {R"(true)", std::nullopt, "struct GoldUploadResult"},
      },
      [](ApiClient& c) { return c.upload_gold("t", "a", {}); });
}

TEST(ApiClientDecoding, AnyShapeFailureReportsStatus200) {
  FakeService service;
  // The reply is a 201, yet the error below says 200. A success with the wrong shape is reported
  // under that fixed status, not under the one that was sent.
  service.on("POST", "/api/v1/sessions", Reply::json(R"({"accepted":"s1"})", 201));
  ApiClient client(service.base_url(), kVersion);
  const auto result = client.upload_sessions("t", {});
  ASSERT_FALSE(result.has_value());
  const auto* unexpected = result.error().get_if<ApiError::Unexpected>();
  ASSERT_NE(unexpected, nullptr) << result.error().fmt();
  EXPECT_EQ(unexpected->status, 200);
}

// ---- errors ----

TEST(ApiClientErrors, StatusesMapToErrors) {
  struct Case {
    int status;
    Reply reply;
    ApiError error;
  };
  // Sets the status last, so a row's own status wins over whatever its Reply was built with.
  const auto with = [](int status, Reply r) {
    r.status = status;
    return r;
  };
  // The status is looked at first, and the code in the body matters for a few statuses only. 401
  // is Unlinked and 5xx is ServerFailed whatever the body says. unsupported_version means
  // UpdateApp with 400 but not with 422, and unsupported_format the other way round. Codes are
  // compared exactly, so "Sharing_Off" isn't sharing_off. A body that isn't whole, valid JSON
  // yields an empty code: the last row would be UpdateApp without its trailing text.
  const std::vector<Case> cases = {
      {401, Reply::json(R"({"error":"sharing_off"})"), ApiError::Unlinked{}},
      {401, Reply::html("<html>nope</html>"), ApiError::Unlinked{}},
      {401, Reply::empty(401), ApiError::Unlinked{}},
      {403, Reply::json(R"({"error":"sharing_off"})"), ApiError::SharingOff{}},
      {403, Reply::json(R"({"error":"blocked"})"), ApiError::Unexpected{403, "blocked"}},
      {403, Reply::json(R"({"error":"Sharing_Off"})"), ApiError::Unexpected{403, "Sharing_Off"}},
      {404, Reply::html("<html><body>Not Found</body></html>"), ApiError::Unexpected{404, ""}},
      {503, Reply::json(R"({"error":"unsupported_version"})"), ApiError::ServerFailed{503}},
      {500, Reply::html("oops"), ApiError::ServerFailed{500}},
      {599, Reply::empty(599), ApiError::ServerFailed{599}},
      {400, Reply::json(R"({"error":"unsupported_format"})"), ApiError::Unexpected{400, "unsupported_format"}},
      {400, Reply::json(R"({"error":"unsupported_version"})"), ApiError::UpdateApp{}},
      {422, Reply::json(R"({"error":"unsupported_format"})"), ApiError::UpdateApp{}},
      {422, Reply::json(R"({"error":"unsupported_version"})"), ApiError::Unexpected{422, "unsupported_version"}},
      {429, Reply::html("slow down"), ApiError::RateLimited{}},
      {400, Reply::json(R"({"error":5})"), ApiError::Unexpected{400, ""}},
      {400, Reply::json(R"(["error","x"])"), ApiError::Unexpected{400, ""}},
      {418, Reply::json(R"({"error":"teapot","detail":1})"), ApiError::Unexpected{418, "teapot"}},
      {400, Reply::json(R"({"error":"unsupported_version"} trailing)"), ApiError::Unexpected{400, ""}},
  };
  FakeService service;
  ApiClient client(service.base_url(), kVersion);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.reply.body);
    service.on("POST", "/api/v1/sessions", with(c.status, c.reply));
    const auto result = client.upload_sessions("t", {});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error) << result.error().fmt();
  }
}

TEST(ApiClientErrors, MapStatusDirectly) {
  EXPECT_EQ(map_status(400, "unsupported_version"), ApiError{ApiError::UpdateApp{}});
  EXPECT_EQ(map_status(401, "x"), ApiError{ApiError::Unlinked{}});
  EXPECT_EQ(map_status(499, ""), (ApiError{ApiError::Unexpected{499, ""}}));
  // Server failures end at 599. 600 goes to Unexpected, as 499 does below the range.
  EXPECT_EQ(map_status(600, "x"), (ApiError{ApiError::Unexpected{600, "x"}}));
  EXPECT_EQ(map_status(500, "sharing_off"), ApiError{ApiError::ServerFailed{500}});
}

TEST(ApiClientErrors, DisplayTexts) {
  // These are the exact words the error shows, so a change in wording has to be made here too. An
  // Unexpected error without a code keeps its colon and blank, as in "(404: )".
  const std::vector<std::pair<ApiError, std::string>> cases = {
      {ApiError::Offline{"timed out"}, "no hay conexión con el servidor: timed out"},
      {ApiError::ServerFailed{502}, "el servidor ha fallado (502)"},
      {ApiError::Unlinked{}, "el dispositivo ya no está enlazado"},
      {ApiError::SharingOff{}, "compartir está apagado"},
      {ApiError::UpdateApp{}, "el servidor no entiende el formato de las sesiones: actualiza la app"},
      {ApiError::RateLimited{}, "límite de subidas por hoy"},
      {ApiError::Unexpected{404, ""}, "respuesta inesperada del servidor (404: )"},
      {ApiError::Unexpected{200, "missing field `code`"},
       "respuesta inesperada del servidor (200: missing field `code`)"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.fmt(), text);
}

TEST(ApiClientErrors, SuccessThatIsNotJsonIsOffline) {
  FakeService service;
  ApiClient client(service.base_url(), kVersion);
  // A web page, an empty body, text after a complete value and a value that breaks off. All of
  // them come with a success status and must still end as Offline, not as Unexpected.
  for (const char* body : {"<!doctype html><html><body>Login</body></html>", "", "{\"a\":1} x", "{\"a\":"}) {
    SCOPED_TRACE(body);
    service.on("GET", "/api/v1/community", Reply::html(body));
    const auto result = client.get_community("t");
    ASSERT_FALSE(result.has_value());
    const auto* offline = result.error().get_if<ApiError::Offline>();
    ASSERT_NE(offline, nullptr) << result.error().fmt();
    EXPECT_TRUE(offline->text.starts_with("Failed to read JSON: ")) << offline->text;
    // Something has to follow the prefix: the parser's own message, not just the fixed words.
    EXPECT_GT(offline->text.size(), std::string("Failed to read JSON: ").size());
    EXPECT_TRUE(result.error().fmt().starts_with("no hay conexión con el servidor: Failed to read JSON: "));
  }
}

TEST(ApiClientErrors, NotModifiedIsOnlyMeaningfulForPrices) {
  FakeService service;
  service.on("GET", "/api/v1/prices", Reply::empty(304));
  service.on("GET", "/api/v1/community", Reply::empty(304));
  ApiClient client(service.base_url(), kVersion);

  PricesQuery query;
  query.etags = {"e1"};
  const auto prices = client.get_prices("t", query);
  // A 304 is a success for prices. The outer result has a value and the optional inside it is
  // empty, so a caller has to check both before reading the document.
  ASSERT_TRUE(prices.has_value()) << prices.error().fmt();
  EXPECT_FALSE(prices->has_value());

  // No other answer was stored for this operation, so a 304 is handled like a success with an
  // empty body, which can't be parsed.
  const auto community = client.get_community("t");
  ASSERT_FALSE(community.has_value());
  const auto* offline = community.error().get_if<ApiError::Offline>();
  ASSERT_NE(offline, nullptr) << community.error().fmt();
  EXPECT_TRUE(offline->text.starts_with("Failed to read JSON: ")) << offline->text;
}

TEST(ApiClientErrors, SuccessWhoseBodyBreaksOffIsAReadingFailure) {
  // 5008 bytes in all, so that cuts after 100 and after 2048 bytes both fall inside the body.
  const std::string body = R"({"a":")" + std::string(5000, 'x') + R"("})";
  // Starts from the good reply and applies one change, so a row differs from a working answer in
  // that point alone.
  const auto with = [&](auto change) {
    Reply r = Reply::json(body);
    change(r);
    return r;
  };
  struct Case {
    const char* what;
    Reply reply;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"declared length not reached", with([](Reply& r) { r.cut_after = 100; }), false},
      {"chunked stream cut", with([](Reply& r) {
         r.chunked = true;
         r.cut_after = 2048;
       }),
       false},
      {"broken gzip", with([](Reply& r) {
         // The header is that of a gzip stream, but what follows can't be unpacked. The explicit
         // length is needed because the header holds zero bytes, where a plain C string would end.
         // Reply's own gzip switch stays off, since the body already is what should go out.
         r.body = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + "this is not deflate data";
         r.headers.emplace_back("Content-Encoding", "gzip");
       }),
       false},
      {"chunked stream whole", with([](Reply& r) { r.chunked = true; }), true},
  };
  FakeService service;
  ApiClient client(service.base_url(), kVersion);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service.on("GET", "/api/v1/community", c.reply);
    const auto result = client.get_community("t");
    // The whole chunked answer is the counterpart to the cut one: it shows that the failure comes
    // from the cut and not from chunking.
    if (c.whole) {
      EXPECT_EQ(value(ApiResult<json>(result)), json::parse(body));
      continue;
    }
    ASSERT_FALSE(result.has_value());
    const auto* offline = result.error().get_if<ApiError::Offline>();
    ASSERT_NE(offline, nullptr) << result.error().fmt();
    EXPECT_TRUE(offline->text.starts_with("Failed to read JSON: ")) << offline->text;
    EXPECT_GT(offline->text.size(), std::string("Failed to read JSON: ").size());
  }

  // The deadline passing while the body is read keeps its own description.
  Reply slow_body = Reply::json(body);
  // Far longer than the 300 ms the client below is given, so the deadline must end the call.
  slow_body.body_delay = std::chrono::seconds(20);
  service.on("GET", "/api/v1/community", slow_body);
  ApiClient impatient(service.base_url(), kVersion, ApiTimeouts{std::chrono::milliseconds(300)});
  const auto late = impatient.get_community("t");
  ASSERT_FALSE(late.has_value());
  const auto* offline = late.error().get_if<ApiError::Offline>();
  ASSERT_NE(offline, nullptr) << late.error().fmt();
  // A timeout is Offline too, but without the JSON prefix, which tells it apart from a body that
  // broke off.
  EXPECT_FALSE(offline->text.starts_with("Failed to read JSON")) << offline->text;
}

// ---- transport ----

TEST(ApiClientTransport, GzipAnswersAreDecoded) {
  FakeService service;
  Reply reply = Reply::json(R"({"deleted":42})");
  // Sent compressed, so reading 42 below proves that the body was unpacked before it was parsed.
  reply.gzip = true;
  service.on("DELETE", "/api/v1/gold", reply);
  ApiClient client(service.base_url(), kVersion);
  EXPECT_EQ(value(client.delete_gold("t")), 42u);
}

// A JSON string of exactly `size` bytes.
std::string json_text_of_size(std::size_t size) { return '"' + std::string(size - 2, 'x') + '"'; }

TEST(ApiClientTransport, AnswersAreCappedOnceDecoded) {
  // 1048576 bytes, the number that the message below must name.
  constexpr std::uint64_t cap = 1 << 20;
  const std::string too_large_text = "la respuesta supera el tamaño máximo (1048576 bytes)";
  struct Case {
    const char* what;
    Reply reply;
    std::optional<ApiError> error;  // none: read whole
  };
  const auto gzip = [](Reply r) {
    r.gzip = true;
    return r;
  };
  // The cap counts bytes after unpacking, quotes included. Exactly 1048576 pass and 1048577 fail,
  // compressed or not; a repeated letter packs so well that a limit on the wire size wouldn't
  // notice the large ones. With a 503 the oversized body doesn't matter, because the status
  // already names the error.
  const std::vector<Case> cases = {
      {"gzip, exactly the cap", gzip(Reply::json(json_text_of_size(cap))), std::nullopt},
      // A few kilobytes on the wire.
      {"gzip, one byte over", gzip(Reply::json(json_text_of_size(cap + 1))), ApiError::Offline{too_large_text}},
      {"gzip, far over", gzip(Reply::json(json_text_of_size(16 * cap))), ApiError::Offline{too_large_text}},
      {"plain, one byte over", Reply::json(json_text_of_size(cap + 1)), ApiError::Offline{too_large_text}},
      {"error status: the status decides", Reply::json(json_text_of_size(cap + 1), 503), ApiError::ServerFailed{503}},
  };
  FakeService service;
  ApiClient client(service.base_url(), kVersion, {}, ApiOptions{.max_body_bytes = cap});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    service.on("GET", "/api/v1/community", c.reply);
    const auto result = client.get_community("t");
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << result.error().fmt();
      // The two quotes count towards the cap but aren't part of the parsed string, which leaves
      // 1048574 characters.
      EXPECT_EQ(result->get_ref<const std::string&>().size(), cap - 2);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), *c.error) << result.error().fmt();
  }

  // The default cap, through a small gzip answer.
  service.on("GET", "/api/v1/community", gzip(Reply::json(json_text_of_size(kApiMaxBodyBytes + 1))));
  // A second client with default options, because the one above was built with the small cap.
  const auto result = ApiClient(service.base_url(), kVersion).get_community("t");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), ApiError{ApiError::Offline{"la respuesta supera el tamaño máximo (67108864 bytes)"}})
      << result.error().fmt();
}

TEST(ApiClientTransport, ConnectionsAreReusedBetweenOperations) {
  FakeService service;
  service.on("GET", "/api/v1/community", Reply::json("{}"));
  service.on("DELETE", "/api/v1/gold", Reply::json("{}"));
  ApiClient client(service.base_url(), kVersion);
  ASSERT_TRUE(client.get_community("t").has_value());
  ASSERT_TRUE(client.delete_gold("t").has_value());
  ASSERT_TRUE(client.get_community("t").has_value());
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 3u);
  // The same client port on two requests means that they came over the same connection. The three
  // calls mix two operations, so reuse isn't tied to a single path or method.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
  EXPECT_EQ(seen[1].remote_port, seen[2].remote_port);
}

TEST(ApiClientTransport, OneClientServesSeveralThreads) {
  FakeService service;
  Reply slow = Reply::json(R"({"deleted":3})");
  // Holds each answer back long enough for calls from different threads to overlap.
  slow.delay = std::chrono::milliseconds(50);
  service.on("DELETE", "/api/v1/gold", slow);
  ApiClient client(service.base_url(), kVersion);
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 3; ++j) {
        // The threads count their right answers and leave the checking to the main thread after
        // the join, so one comparison covers all of them.
        if (client.delete_gold("t") == ApiResult<std::uint64_t>(3)) ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 12);
  // Four threads with three calls each make 12. More requests than answers would mean that a call
  // was repeated.
  EXPECT_EQ(service.request_count(), 12u);
}

bool is_offline(const ApiError& error) { return error.is<ApiError::Offline>(); }

TEST(ApiClientTransport, DeadlinePassesDuringASlowAnswer) {
  FakeService service;
  // The ways an answer can stall: headers that come late, headers in time with a late body, and no
  // answer at all. The 20 seconds are far beyond the client's 300 ms, so a call that returns
  // normally would mean the deadline wasn't kept.
  Reply slow_headers = Reply::json(R"({"deleted":1})");
  slow_headers.delay = std::chrono::seconds(20);
  Reply slow_body = Reply::json(R"({"deleted":1})");
  slow_body.body_delay = std::chrono::seconds(20);
  Reply slow_error_body = Reply::json(R"({"error":"x"})", 503);
  slow_error_body.body_delay = std::chrono::seconds(20);
  Reply hang;
  hang.hang = true;
  ApiClient client(service.base_url(), kVersion, ApiTimeouts{std::chrono::milliseconds(300)});

  for (const Reply& reply : {slow_headers, slow_body, hang}) {
    service.on("DELETE", "/api/v1/gold", reply);
    const auto result = client.delete_gold("t");
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(is_offline(result.error())) << result.error().fmt();
  }
  // An error status has arrived before the body stalled: the status still decides.
  service.on("DELETE", "/api/v1/gold", slow_error_body);
  const auto result = client.delete_gold("t");
  ASSERT_FALSE(result.has_value());
  // The same stall as slow_body, but with a 503 already received: the result is ServerFailed and
  // not Offline.
  EXPECT_EQ(result.error(), ApiError{ApiError::ServerFailed{503}}) << result.error().fmt();
}

TEST(ApiClientTransport, OneDeadlineCoversEveryRedirect) {
  FakeService service;
  Reply first = Reply::redirect("/hop");
  // Each step takes 250 ms and would fit the 400 ms deadline alone, but together they need 500 ms.
  // A deadline that started afresh at the redirect would let this call succeed.
  first.delay = std::chrono::milliseconds(250);
  Reply second = Reply::json("{}");
  second.delay = std::chrono::milliseconds(250);
  service.on("GET", "/api/v1/community", first);
  service.on("GET", "/hop", second);
  ApiClient client(service.base_url(), kVersion, ApiTimeouts{std::chrono::milliseconds(400)});
  const auto result = client.get_community("t");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(is_offline(result.error())) << result.error().fmt();
}

TEST(ApiClientTransport, RefusedConnectionIsOffline) {
  // Declared outside the block because the address has to outlive its service. When the block ends
  // the service is destroyed, and nothing should be listening there any more.
  std::string base;
  {
    FakeService gone;
    base = gone.base_url();
  }
  ApiClient client(base, kVersion);
  const auto result = client.link_start();
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(is_offline(result.error())) << result.error().fmt();
  EXPECT_FALSE(result.error().get_if<ApiError::Offline>()->text.empty());
}

TEST(ApiClientTransport, SelfSignedCertificateIsOffline) {
  if (const auto why = FakeService::why_no_https()) GTEST_SKIP() << *why;
  FakeService service(FakeService::Mode::HttpsSelfSigned);
  service.on("GET", "/api/v1/community", Reply::json("{}"));
  ApiClient client(service.base_url(), kVersion);
  const auto result = client.get_community("t");
  ASSERT_FALSE(result.has_value());
  EXPECT_TRUE(is_offline(result.error())) << result.error().fmt();
  // The certificate is refused during the handshake, before a request with its token is sent.
  EXPECT_EQ(service.request_count(), 0u);
}

TEST(ApiClientTransport, RedirectsDropAuthorization) {
  struct Case {
    int status;
    const char* method;
    std::string expect_method;
    // Whether the second request must repeat the body and its Content-Type.
    bool body_kept;
  };
  // 307 and 308 keep the method and the body, so a POST or PUT can be followed. The GET rows have
  // no body to begin with.
  const std::vector<Case> cases = {
      {307, "POST", "POST", true}, {308, "PUT", "PUT", true},  {302, "GET", "GET", false},
      {301, "GET", "GET", false},  {303, "GET", "GET", false}, {308, "GET", "GET", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << c.method);
    FakeService service;
    const std::string method = c.method;
    const std::string path = method == "PUT"    ? "/api/v1/settings"
                             : method == "POST" ? "/api/v1/sessions"
                                                : "/api/v1/community";
    // Leads back to the same server, where the token must be dropped as well, not just on the way
    // to another host.
    service.on(method, path, Reply::redirect(service.base_url() + "/moved?x=1", c.status));
    service.on(c.expect_method, "/moved", Reply::json(R"({"sharing":true})"));
    ApiClient client(service.base_url(), kVersion);
    if (method == "PUT") {
      // false is sent and true comes back, so the result was read from the answer at /moved and
      // isn't the fallback to the sent value.
      EXPECT_EQ(value(client.put_settings("secret", false)), true);
    } else if (method == "POST") {
      EXPECT_TRUE(client.upload_sessions("secret", {}).has_value());
    } else {
      EXPECT_TRUE(client.get_community("secret").has_value());
    }
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret");
    EXPECT_EQ(seen[1].target, "/moved?x=1");
    EXPECT_EQ(seen[1].method, c.expect_method);
    EXPECT_EQ(seen[1].header_count("Authorization"), 0u);
    EXPECT_EQ(seen[1].header("Accept"), "application/json");
    if (c.body_kept) {
      EXPECT_EQ(seen[1].body, seen[0].body);
      EXPECT_EQ(seen[1].header("Content-Type"), "application/json");
    } else {
      EXPECT_EQ(seen[1].body, "");
      EXPECT_EQ(seen[1].header_count("Content-Type"), 0u);
    }
  }
}

// The token stays behind at a redirect, so a 401 from where it led says nothing about the token.
TEST(ApiClientTransport, A401AfterARedirectIsUnexpected) {
  FakeService other;
  Reply refused = Reply::json(R"({"error":"unauthorized"})", 401);
  Reply refused_cut = refused;
  refused_cut.cut_after = 4;  // the status arrives, the body breaks off
  struct Case {
    const char* what;
    // Whether the redirect leads to the shared second service or back to the one that sent it.
    bool other_server;
    int status;
    Reply last;
    const char* method;
    const char* path;
    std::function<std::optional<ApiError>(ApiClient&)> call;  // the error, none on success
    ApiError error;
  };
  const auto error_of = [](const auto& result) -> std::optional<ApiError> {
    if (result) return std::nullopt;
    return result.error();
  };
  const auto community = [&](ApiClient& c) { return error_of(c.get_community("secret")); };
  const auto prices = [&](ApiClient& c) { return error_of(c.get_prices("secret", {})); };
  const auto sessions = [&](ApiClient& c) { return error_of(c.upload_sessions("secret", {})); };
  // Without a redirect the same reply would be Unlinked, whatever its body. Here the code from the
  // body is kept instead.
  const ApiError unexpected = ApiError::Unexpected{401, "unauthorized"};
  const std::vector<Case> cases = {
      {"community, same server", false, 301, refused, "GET", "/api/v1/community", community, unexpected},
      {"prices, same server", false, 302, refused, "GET", "/api/v1/prices", prices, unexpected},
      {"community, other server", true, 302, refused, "GET", "/api/v1/community", community, unexpected},
      {"prices, other server", true, 308, refused, "GET", "/api/v1/prices", prices, unexpected},
      {"sessions, other server", true, 307, refused, "POST", "/api/v1/sessions", sessions, unexpected},
      {"community, other server, body cut", true, 301, refused_cut, "GET", "/api/v1/community", community,
       ApiError::Unexpected{401, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeService service;
    FakeService& second = c.other_server ? other : service;
    // other lives through the whole test, unlike service, so requests from earlier rows have to be
    // cleared for the counts below to hold.
    other.clear_requests();
    service.on(c.method, c.path, Reply::redirect(second.base_url() + "/elsewhere", c.status));
    second.on(c.method, "/elsewhere", c.last);
    ApiClient client(service.base_url(), kVersion);
    const auto error = c.call(client);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, c.error) << error->fmt();

    std::vector<RecordedRequest> seen = service.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret");
    // The first request has been checked above, so seen can now be switched to the server that got
    // the second one. A redirect to the same server leaves both requests in one record, hence 2
    // instead of 1.
    if (c.other_server) seen = other.requests();
    ASSERT_EQ(seen.size(), c.other_server ? 1u : 2u);
    EXPECT_EQ(seen.back().path, "/elsewhere");
    EXPECT_EQ(seen.back().header_count("Authorization"), 0u);
  }
}

TEST(ApiClientTransport, AnUploadRedirectedWithoutItsBodyIsUnexpected) {
  // After these statuses a POST or PUT would customarily go on as a GET without its body, so
  // nothing would be uploaded. The client has to stop and report the redirect's own status.
  for (int status : {301, 302, 303}) {
    SCOPED_TRACE(status);
    FakeService service;
    service.on("POST", "/api/v1/sessions", Reply::redirect("/moved", status));
    service.on("PUT", "/api/v1/settings", Reply::redirect("/moved", status));
    // Looks like a success for both operations. If the redirect were followed, s1 would be taken
    // for accepted although its data never arrived.
    service.on("GET", "/moved", Reply::json(R"({"accepted":["s1"],"sharing":true})"));
    ApiClient client(service.base_url(), kVersion);
    const ApiError want = ApiError::Unexpected{static_cast<std::uint16_t>(status), ""};

    const auto sessions = client.upload_sessions("t", std::vector<std::string>{R"({"id":"s1"})"});
    ASSERT_FALSE(sessions.has_value());
    EXPECT_EQ(sessions.error(), want) << sessions.error().fmt();
    const auto sharing = client.put_settings("t", false);
    ASSERT_FALSE(sharing.has_value());
    EXPECT_EQ(sharing.error(), want) << sharing.error().fmt();

    const auto seen = service.requests();
    // One request per operation, and none for /moved.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[1].method, "PUT");
  }
}

TEST(ApiClientTransport, NoRedirectFromHttpsToPlainHttp) {
  if (const auto why = FakeService::why_no_https()) GTEST_SKIP() << *why;
  FakeService secure(FakeService::Mode::HttpsSelfSigned);
  FakeService plain;
  // Both services can answer at the final paths, so whether a call succeeds depends on the
  // client's decision alone.
  for (FakeService* service : {&secure, &plain}) {
    service->on("POST", "/moved/sessions", Reply::json(R"({"accepted":["s1"]})"));
    service->on("GET", "/moved/community", Reply::json(R"("arrived")"));
  }
  // 127.0.0.2 is this machine too, but not one of the loopback names a development build may use.
  const std::string not_named_loopback = "http://127.0.0.2:" + std::to_string(plain.port());
  struct Case {
    const char* what;
    // Passed on as allow_loopback_http. It opens plain http for loopback names only, as the third
    // row shows.
    bool development;
    std::string target;  // where the redirects lead
    bool followed;
  };
  const std::vector<Case> cases = {
      {"plain loopback, release build", false, plain.base_url(), false},
      {"plain loopback, development build", true, plain.base_url(), true},
      {"plain, not a loopback name, development build", true, not_named_loopback, false},
      {"https, release build", false, secure.base_url(), true},
  };
  const std::vector<std::string> sessions = {R"({"id":"s1"})"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    plain.clear_requests();
    // 307 keeps the POST and its body, so the upload may be followed if the target is allowed. The
    // 302 does the same for the GET.
    secure.on("POST", "/api/v1/sessions", Reply::redirect(c.target + "/moved/sessions", 307));
    secure.on("GET", "/api/v1/community", Reply::redirect(c.target + "/moved/community", 302));
    // The service's own certificate is given as the trusted one; without it the first handshake
    // would fail and no redirect would be seen.
    ApiClient client(secure.base_url(), kVersion, {},
                     ApiOptions{.allow_loopback_http = c.development, .ca_file = secure.certificate_path()});
    const auto uploaded = client.upload_sessions("t", sessions);
    const auto community = client.get_community("t");
    if (c.followed) {
      EXPECT_EQ(value(ApiResult<UploadResult>(uploaded)).accepted, std::vector<std::string>{"s1"});
      EXPECT_EQ(value(ApiResult<json>(community)), json("arrived"));
      continue;
    }
    const auto refused = [&](const char* path) {
      // The message names the full address that was refused, so the expected text is put together
      // from the row's target and the path.
      return ApiError{ApiError::Offline{"la redirección lleva a una dirección sin cifrar: " + c.target + path}};
    };
    ASSERT_FALSE(uploaded.has_value());
    EXPECT_EQ(uploaded.error(), refused("/moved/sessions")) << uploaded.error().fmt();
    ASSERT_FALSE(community.has_value());
    EXPECT_EQ(community.error(), refused("/moved/community")) << community.error().fmt();
    // The target is checked before connecting: the plain service gets no request at all, not even
    // one without the token.
    EXPECT_EQ(plain.request_count(), 0u);
  }
}

TEST(ApiClientTransport, AtMostFiveRedirects) {
  for (int hops : {5, 6}) {
    SCOPED_TRACE(hops);
    FakeService service;
    service.on("GET", "/api/v1/community", Reply::redirect("/r1"));
    // Builds a chain from /r1 to the last stop. With 5 hops /r1 to /r4 redirect and /r5 answers,
    // which makes five redirects and six requests, counting the first one.
    for (int i = 1; i < hops; ++i) {
      service.on("GET", "/r" + std::to_string(i), Reply::redirect("/r" + std::to_string(i + 1)));
    }
    service.on("GET", "/r" + std::to_string(hops), Reply::json(R"("arrived")"));
    ApiClient client(service.base_url(), kVersion);
    const auto result = client.get_community("t");
    if (hops == 5) {
      EXPECT_EQ(value(ApiResult<json>(result)), json("arrived"));
      EXPECT_EQ(service.request_count(), 6u);
    } else {
      // With 6 hops the requests go to the community path and /r1 to /r5. The reply of /r5 is the
      // sixth redirect, so /r6 is not asked and the count is again 6.
      ASSERT_FALSE(result.has_value());
      EXPECT_TRUE(is_offline(result.error())) << result.error().fmt();
      EXPECT_EQ(service.request_count(), 6u);  // the sixth redirect is not followed
    }
  }
}

TEST(ApiClientTransport, BadHeaderValueFailsBeforeSending) {
  FakeService service;
  service.on("GET", "/api/v1/community", Reply::json("{}"));
  service.on("GET", "/api/v1/prices", Reply::json("{}"));
  ApiClient client(service.base_url(), kVersion);

  // A line feed, a CRLF that would start a header of its own, bytes outside ASCII, a zero byte and
  // DEL. The explicit length 5 keeps the zero byte and the x after it.
  for (const std::string& token :
       std::vector<std::string>{"abc\ndef", "abc\r\nX-Evil: 1", "tok\xc3\xa9n", std::string("nul\0x", 5), "del\x7f"}) {
    // PrintToString escapes the control characters, so that the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(token));
    const auto result = client.get_community(token);
    ASSERT_FALSE(result.has_value());
    const auto* offline = result.error().get_if<ApiError::Offline>();
    ASSERT_NE(offline, nullptr) << result.error().fmt();
    // The message must not repeat the token. Looking for its first three characters, such as
    // "abc", also finds a token that was cut short.
    EXPECT_EQ(offline->text.find(token.substr(0, 3)), std::string::npos) << offline->text;
  }
  PricesQuery query;
  // One bad tag fails the whole call, although "fine" could be sent. That differs from an empty
  // tag or one with a quote, which is just left out.
  query.etags = {"fine", "etag\nline"};
  const auto prices = client.get_prices("t", query);
  ASSERT_FALSE(prices.has_value());
  EXPECT_TRUE(is_offline(prices.error()));
  EXPECT_EQ(prices.error().fmt().find("etag"), std::string::npos);
  EXPECT_EQ(service.request_count(), 0u);

  // Tabs and blanks are allowed.
  EXPECT_TRUE(client.get_community("a\tb c").has_value());
  // The count was 0 before this call, so the one request recorded is the one with the tab and the
  // blank, and its value arrives unchanged.
  ASSERT_EQ(service.request_count(), 1u);
  EXPECT_EQ(service.requests()[0].header("Authorization"), "Bearer a\tb c");
}

}  // namespace
}  // namespace qh
