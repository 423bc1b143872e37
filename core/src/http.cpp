#include "http.hpp"

#include <curl/curl.h>

#include <algorithm>

#include "platform/tls_options.hpp"
#include "text.hpp"

namespace qh {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxIdleHandles = 4;

// HTTP allows printable ASCII, blanks and tabs in a field value; anything else (a line feed above all)
// could end the field early and smuggle in another.
bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Sink {
  std::string body;
  std::optional<std::uint64_t> limit;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->limit && sink->body.size() + n > *sink->limit) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->body.append(data, n);
  return n;
}

std::string curl_failure(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl_easy_strerror(code);
}

struct Hop {
  CURLcode code = CURLE_OK;
  std::string failure;
  long status = 0;  // 0 when no status line arrived
  Sink sink;
  std::string location;
};

Hop perform(CURL* handle, const HttpRequest& request, std::chrono::milliseconds left) {
  Hop hop;
  hop.sink.limit = request.max_body_bytes;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_reset(handle);  // keeps the idle connections
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (const long tls = platform::curl_ssl_options(); tls != 0) curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, tls);
  if (!request.ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, request.ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(left, request.connect_timeout).count()));
  // A declared length over the limit fails before any byte arrives; the sink catches the rest.
  if (request.max_body_bytes) {
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*request.max_body_bytes));
  }
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &hop.sink);

  curl_slist* fields = nullptr;
  for (const auto& header : request.headers) {
    fields = curl_slist_append(fields, (header.name + ": " + header.value).c_str());
  }
  if (request.body) {
    // Bodies go out at once, without waiting for a "100 Continue".
    fields = curl_slist_append(fields, "Expect:");
    if (!request.content_type.empty()) {
      fields = curl_slist_append(fields, ("Content-Type: " + request.content_type).c_str());
    }
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    if (request.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, fields);

  hop.code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &hop.status);
  if (hop.code != CURLE_OK) {
    hop.failure = curl_failure(hop.code, error);
  } else {
    char* target = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) {
      hop.location = target;
    }
  }
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
  curl_slist_free_all(fields);
  return hop;
}

HttpResult follow(CURL* handle, HttpRequest request, Clock::time_point deadline) {
  bool encrypted = false;  // some hop went over https
  bool dropped = false;    // the Authorization field stayed behind at a redirect
  for (int hop = 0;; ++hop) {
    // A body that a 307 or 308 repeats, or an answer, must not go out in the clear after all.
    const bool downgrade = encrypted && !is_secure_url(request.url, request.allow_loopback_http);
    if (downgrade || (request.url_allowed && !request.url_allowed(request.url))) {
      return std::unexpected(HttpFailure{HttpFailure::Kind::UrlRefused, request.url});
    }
    encrypted = encrypted || is_secure_url(request.url, false);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::unexpected(HttpFailure{HttpFailure::Kind::Timeout, {}});
    Hop got = perform(handle, request, left);
    if (got.sink.too_large || got.code == CURLE_FILESIZE_EXCEEDED) {
      return std::unexpected(HttpFailure{HttpFailure::Kind::TooLarge, {}, got.status, dropped});
    }
    if (got.code != CURLE_OK) {
      // A deadline is a deadline whenever it passes; anything else after the status is the body's fault.
      const bool body_broken = got.status != 0 && got.code != CURLE_OPERATION_TIMEDOUT;
      return std::unexpected(HttpFailure{body_broken ? HttpFailure::Kind::BodyBroken : HttpFailure::Kind::Transport,
                                         std::move(got.failure), got.status, dropped});
    }
    if (!is_redirect(got.status) || got.location.empty()) {
      return HttpResponse{got.status, std::move(got.sink.body), dropped};
    }
    // Only 307 and 308 repeat a body. Following any other redirect would drop it on the way, and the
    // answer of what was never sent would pass for the upload's: the redirect itself is the answer.
    if (request.body && got.status != 307 && got.status != 308) {
      return HttpResponse{got.status, std::move(got.sink.body), dropped};
    }
    if (hop == kHttpMaxRedirects) return std::unexpected(HttpFailure{HttpFailure::Kind::TooManyRedirects, {}});
    // As browsers do without a body: 303 turns everything but HEAD into a GET, 301 and 302 turn a POST
    // into one; 307 and 308 repeat the request as it was.
    if ((got.status == 303 && request.method != "HEAD") ||
        ((got.status == 301 || got.status == 302) && request.method == "POST")) {
      request.method = "GET";
    }
    // A token is for the address it was meant for, never for wherever a redirect points.
    const auto is_authorization = [](const HttpHeader& h) { return ascii_iequals(h.name, "authorization"); };
    if (std::erase_if(request.headers, is_authorization) > 0) dropped = true;
    request.url = std::move(got.location);
  }
}

}  // namespace

bool is_secure_url(std::string_view url, bool allow_loopback_http) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  const std::string text(url);
  bool secure = false;
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string_view s(scheme);
      const std::string_view h(host);
      const bool loopback = h == "127.0.0.1" || h == "localhost" || h == "[::1]";
      secure = s == "https" || (s == "http" && allow_loopback_http && loopback);
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return secure;
}

HttpClient::HttpClient() {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient::~HttpClient() {
  for (void* handle : idle_) curl_easy_cleanup(handle);
}

HttpResult HttpClient::run(HttpRequest request) {
  for (const auto& header : request.headers) {
    if (!is_valid_header_value(header.value)) {
      return std::unexpected(HttpFailure{HttpFailure::Kind::BadHeader, header.name});
    }
  }
  const auto deadline = Clock::now() + request.deadline;
  CURL* handle = acquire();
  if (handle == nullptr) return std::unexpected(HttpFailure{HttpFailure::Kind::NoClient, {}});
  auto result = follow(handle, std::move(request), deadline);
  release(handle);
  return result;
}

void* HttpClient::acquire() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      void* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  return curl_easy_init();
}

void HttpClient::release(void* handle) {
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kMaxIdleHandles) {
      idle_.push_back(handle);
      return;
    }
  }
  curl_easy_cleanup(handle);
}

}  // namespace qh
