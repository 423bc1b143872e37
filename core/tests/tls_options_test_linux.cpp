#include <gtest/gtest.h>

#include "platform/tls_options.hpp"

namespace qh {
namespace {

// OpenSSL checks no revocation unless asked: the requests keep libcurl's defaults.
TEST(TlsOptions, OpenSslKeepsTheDefaults) { EXPECT_EQ(platform::curl_ssl_options(), 0); }

}  // namespace
}  // namespace qh
