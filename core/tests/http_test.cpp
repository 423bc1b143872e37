/*
 * Pins which URLs count as secure, then runs the HTTP client against a fake service. The client
 * tests register replies by method and path, send a request and compare the result with what they
 * expect. The redirect tests also read the service's record of requests, because the final answer
 * alone does not show which hops were made or what they carried.
 */
#include "http.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_service.hpp"

namespace qh {
namespace {

using test::FakeService;
using test::Reply;

// The development flag widens the rule for plain http to a loopback host and for nothing else. The
// host has to match as a whole: 127.0.0.1.evil.example begins like a loopback address and is still
// refused, and so is 127.0.0.2.
TEST(SecureUrls, OnlyHttpsOrLoopbackInDevelopment) {
  struct Case {
    const char* url;
    bool dev;
    bool allowed;
  };
  const Case cases[] = {
      {"https://quillhaven.app/pkg", false, true},
      {"https://127.0.0.1:8443/pkg", false, true},
      {"http://127.0.0.1:8787/pkg", true, true},
      {"http://localhost/pkg", true, true},
      {"http://[::1]:80/pkg", true, true},
      {"http://127.0.0.1:8787/pkg", false, false},
      {"http://quillhaven.app/pkg", true, false},
      {"http://127.0.0.2/pkg", true, false},
      {"http://127.0.0.1.evil.example/pkg", true, false},
      {"ftp://127.0.0.1/pkg", true, false},
      {"file:///etc/passwd", true, false},
      {"not a url", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_secure_url(c.url, c.dev), c.allowed);
  }
}

TEST(HttpClient, EveryHopIsCheckedAndOnlyTheFirstCarriesAuthorization) {
  FakeService service;
  service.on("GET", "/start", Reply::redirect("/middle"));
  // This hop names an absolute address while the first gives only a path, so both forms have to
  // reach the callback below as full URLs.
  service.on("GET", "/middle", Reply::redirect(service.base_url() + "/end", 307));
  service.on("GET", "/end", Reply::json(R"("done")"));

  std::vector<std::string> checked;
  HttpRequest request;
  request.url = service.base_url() + "/start";
  // Whatever the case of its name, the token stays with the first address.
  request.headers = {{"AuThOrIzAtIoN", "Bearer secret"}, {"X-Kept", "1"}};
  // The callback sees the starting URL as well as the redirect targets, in the order of the hops.
  request.url_allowed = [&](std::string_view url) {
    checked.emplace_back(url);
    return true;
  };
  HttpClient client;
  auto got = client.run(request);
  ASSERT_TRUE(got.has_value()) << got.error().detail;
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, R"("done")");

  const std::string base = service.base_url();
  EXPECT_EQ(checked, (std::vector<std::string>{base + "/start", base + "/middle", base + "/end"}));
  const auto seen = service.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer secret");
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    // Counting the headers catches a token sent twice on the first hop as well as one that leaks
    // to a later hop.
    EXPECT_EQ(seen[i].header_count("Authorization"), i == 0 ? 1u : 0u);
    EXPECT_EQ(seen[i].header("X-Kept"), "1");
  }

  // Refused midway: nothing more is fetched.
  service.clear_requests();
  // /start passes and is fetched, then its target is refused before a request goes out. So one
  // request is recorded although two URLs were judged, and the error's detail names the refused
  // one.
  request.url_allowed = [](std::string_view url) { return !url.ends_with("/middle"); };
  auto refused = client.run(request);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, HttpFailure::Kind::UrlRefused);
  EXPECT_EQ(refused.error().detail, base + "/middle");
  EXPECT_EQ(service.request_count(), 1u);
}

TEST(HttpClient, ABodyFollowsOnlyRedirectsThatKeepIt) {
  struct Case {
    const char* method;
    bool body;
    int status;
    bool followed;
  };
  std::vector<Case> cases;
  for (int status : {301, 302, 303, 307, 308}) {
    // Turning an upload into a GET would lose its body on the way and read the GET's answer as the upload's.
    for (const char* method : {"POST", "PUT", "DELETE"}) cases.push_back({method, true, status, status >= 307});
    // A GET has no body to lose, so it is followed for all five statuses.
    cases.push_back({"GET", false, status, true});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.method << " " << c.status);
    // A new service for each case starts with an empty record, so the counts below belong to this
    // case alone.
    FakeService service;
    service.on(c.method, "/start", Reply::redirect("/end", c.status));
    service.on(c.method, "/end", Reply::json(R"("done")"));
    HttpRequest request;
    request.method = c.method;
    request.url = service.base_url() + "/start";
    if (c.body) {
      request.body = R"({"a":1})";
      request.content_type = "application/json";
    }
    HttpClient client;
    auto got = client.run(request);
    ASSERT_TRUE(got.has_value()) << got.error().detail;
    const auto seen = service.requests();
    if (!c.followed) {
      // A redirect that is not followed is no failure: the caller gets the 3xx answer itself. A
      // POST answered with 301 yields status 301 and one recorded request.
      EXPECT_EQ(got->status, c.status);
      EXPECT_EQ(seen.size(), 1u);
      continue;
    }
    EXPECT_EQ(got->status, 200);
    EXPECT_EQ(got->body, R"("done")");
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].method, c.method);
    EXPECT_EQ(seen[1].body, seen[0].body);
    EXPECT_EQ(seen[1].header("Content-Type"), seen[0].header("Content-Type"));
  }
}

TEST(HttpClient, BodyLimitAllowsExactlyTheLimit) {
  const std::string body(1000, 'x');
  struct Case {
    bool gzip;  // without a declared length, only the bytes as they arrive can tell
    std::uint64_t limit;
    bool fits;
  };
  const std::vector<Case> cases = {{false, 1000, true}, {false, 999, false}, {true, 1000, true}, {true, 999, false}};
  FakeService service;
  HttpClient client;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "gzip " << c.gzip << " limit " << c.limit);
    Reply reply{.body = body, .content_type = "text/plain"};
    // A thousand equal characters compress to far fewer than 999 bytes, so the refusal at 999
    // shows that the limit counts decoded bytes.
    reply.gzip = c.gzip;
    service.on("GET", "/data", reply);
    HttpRequest request;
    request.url = service.base_url() + "/data";
    request.max_body_bytes = c.limit;
    auto got = client.run(request);
    if (c.fits) {
      ASSERT_TRUE(got.has_value()) << got.error().detail;
      EXPECT_EQ(got->body, body);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().kind, HttpFailure::Kind::TooLarge);
    }
  }
}

}  // namespace
}  // namespace qh
