// What this system's TLS stack needs of libcurl beyond its standard verification of the server.
#pragma once

namespace qh::platform {

// The CURLOPT_SSL_OPTIONS bits set on every request; 0 keeps libcurl's defaults.
long curl_ssl_options();

}  // namespace qh::platform
