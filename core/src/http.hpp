// The HTTP transport of the program's clients: one request with the redirects it leads to, inside one
// deadline, over http or https only, with certificates verified and gzip answers decoded.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh {

// Redirects followed before the exchange gives up.
inline constexpr int kHttpMaxRedirects = 5;

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;  // besides accept-encoding; an Authorization field goes to the first hop only
  // Goes again only to a 307 or 308; any other redirect of a request with a body is its answer.
  std::optional<std::string> body;
  std::string content_type;                    // sent with the body
  std::chrono::milliseconds deadline{30'000};  // the whole exchange, redirects included
  std::chrono::milliseconds connect_timeout{30'000};
  std::optional<std::uint64_t> max_body_bytes;  // the answer body, after decoding
  // PEM certificates trusted instead of the system's; empty: the system's.
  std::string ca_file;
  // Once a hop went over https, a redirect may lead only to https, or with this to plain http on a
  // loopback address (a development build's local service).
  bool allow_loopback_http = false;
  // Asked about every address before it is fetched, the first one included. Empty: every address.
  std::function<bool(std::string_view url)> url_allowed;
};

// The answer of the last hop.
struct HttpResponse {
  long status = 0;
  std::string body;
  // The request's Authorization field stayed behind at a redirect: this answer never saw it.
  bool authorization_dropped = false;
};

// Why an exchange gave no answer; each client words these its own way.
struct HttpFailure {
  enum class Kind {
    BadHeader,         // a header value holds a character HTTP does not allow; nothing was sent. detail: its name
    NoClient,          // the HTTP client could not be set up
    UrlRefused,        // `url_allowed` said no, or a redirect would leave https. detail: the address
    Timeout,           // the deadline passed before a hop could start
    TooLarge,          // the answer body went over `max_body_bytes`
    TooManyRedirects,  // more than kHttpMaxRedirects
    BodyBroken,        // the status arrived but the body broke off or could not be decoded. detail: the reason
    Transport,         // the transfer failed. detail: the reason; status: the status that had arrived, else 0
  };
  Kind kind = Kind::Transport;
  std::string detail;
  long status = 0;
  bool authorization_dropped = false;  // as in HttpResponse, for the hop whose status arrived
};

using HttpResult = std::expected<HttpResponse, HttpFailure>;

// Whether an address keeps what is sent private: https, or with `allow_loopback_http` plain http to
// 127.0.0.1, localhost or [::1].
bool is_secure_url(std::string_view url, bool allow_loopback_http);

// Keeps a few libcurl handles, and with them their idle connections, between requests; safe to share
// between threads.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpResult run(HttpRequest request);

 private:
  void* acquire();
  void release(void* handle);

  std::mutex mutex_;
  std::vector<void*> idle_;
};

}  // namespace qh
