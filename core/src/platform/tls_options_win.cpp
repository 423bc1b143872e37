#include <curl/curl.h>

#include "platform/tls_options.hpp"

namespace qh::platform {

// Schannel checks revocation strictly: where the revocation server cannot be reached (a firewall,
// a captive portal, an antivirus proxy) every request would fail. Browsers check it best effort,
// and so do we: a certificate known to be revoked is still refused.
long curl_ssl_options() { return CURLSSLOPT_REVOKE_BEST_EFFORT; }

}  // namespace qh::platform
