#include "platform/tls_options.hpp"

namespace qh::platform {

// OpenSSL: libcurl's defaults are the standard verification.
long curl_ssl_options() { return 0; }

}  // namespace qh::platform
