// TLS on Windows goes through Schannel, which checks whether the server's certificate was revoked.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string_view>

#include "platform/tls_options.hpp"

namespace qh {
namespace {

// Wine cannot show the difference: the tests have no HTTPS server on Windows, and no revocation
// server is ever out of reach here. So the setting itself is what is checked.
TEST(TlsOptions, SchannelChecksRevocationAsBrowsersDo) {
  const long options = platform::curl_ssl_options();
  // An unreachable revocation server is no failure...
  EXPECT_NE(options & CURLSSLOPT_REVOKE_BEST_EFFORT, 0);
  // ...but a certificate known to be revoked still is, and the rest of the verification stays.
  EXPECT_EQ(options & (CURLSSLOPT_NO_REVOKE | CURLSSLOPT_ALLOW_BEAST | CURLSSLOPT_NO_PARTIALCHAIN), 0);

  // This build's libcurl speaks Schannel, where the option counts, and takes it.
  const std::string_view backend = curl_version_info(CURLVERSION_NOW)->ssl_version;
  EXPECT_NE(backend.find("Schannel"), std::string_view::npos) << backend;
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, options), CURLE_OK);
  curl_easy_cleanup(handle);
}

}  // namespace
}  // namespace qh
