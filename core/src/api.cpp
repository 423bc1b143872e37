#include "api.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <concepts>
#include <mutex>

namespace qh {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

void append_part(std::string& out, std::string_view part) { out += part; }
template <std::same_as<bool> B>
void append_part(std::string& out, B part) {
  out += part ? "true" : "false";
}
template <std::integral I>
  requires(!std::same_as<I, bool>)
void append_part(std::string& out, I part) {
  out += std::to_string(part);
}

// Joins texts and integers.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (append_part(out, parts), ...);
  return out;
}

constexpr int kMaxRedirects = 5;
constexpr std::size_t kMaxIdleHandles = 4;

// HTTP allows printable ASCII, blanks and tabs in a field value; anything else (a line feed above all)
// could end the field early and smuggle in another.
bool is_valid_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b == '\t' || (b >= 0x20 && b <= 0x7e);
  });
}

// Bodies the client builds are ours, so a string that is not UTF-8 is replaced rather than refused.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

json upload_array(std::span<const json> items) {
  json array = json::array();
  for (const auto& item : items) array.push_back(item);
  return array;
}

struct Header {
  std::string name;
  std::string value;
};

struct Exchange {
  std::string method;
  std::string url;
  std::vector<Header> headers;  // besides accept, accept-encoding and content-type
  std::optional<std::string> body;
};

// What came back from the last hop. `status` is 0 when no status line arrived.
struct Received {
  long status = 0;
  std::string body;
  std::optional<std::string> failure;  // the transport failure, if any
};

std::size_t collect_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

std::string curl_failure(CURLcode code, const char* detail) {
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl_easy_strerror(code);
}

}  // namespace

// The HTTP client: libcurl easy handles, each keeping its own cache of idle connections. Handles go back to a
// small pool after each request so a later operation of the same client reuses its connections; the pool makes
// the client safe to share between threads.
class ApiClient::Agent {
 public:
  explicit Agent(ApiTimeouts timeouts) : timeouts_(timeouts) {
    static std::once_flag global;
    std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  ~Agent() {
    for (CURL* handle : idle_) curl_easy_cleanup(handle);
  }

  // One request, with the redirects it leads to, inside one deadline.
  ApiResult<Received> run(Exchange exchange) {
    for (const auto& header : exchange.headers) {
      if (!is_valid_header_value(header.value)) {
        return std::unexpected(ApiError::Offline{
            cat("the value of the header ", header.name, " holds a character that is not allowed")});
      }
    }
    const auto deadline = Clock::now() + timeouts_.deadline;
    CURL* handle = acquire();
    if (handle == nullptr) return std::unexpected(ApiError::Offline{"the HTTP client could not be set up"});
    auto result = follow(handle, std::move(exchange), deadline);
    release(handle);
    return result;
  }

 private:
  ApiResult<Received> follow(CURL* handle, Exchange exchange, Clock::time_point deadline) {
    for (int hop = 0;; ++hop) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        return std::unexpected(ApiError::Offline{
            cat("Timeout was reached: the request took longer than ", timeouts_.deadline.count(), " ms")});
      }
      std::string location;
      Received got = perform(handle, exchange, left, location);
      if (got.failure) {
        if (got.status == 0 || got.status < 400) return std::unexpected(ApiError::Offline{*got.failure});
        return got;  // an error status whose body could not be read: the status still counts
      }
      const bool redirect =
          got.status == 301 || got.status == 302 || got.status == 303 || got.status == 307 || got.status == 308;
      if (!redirect || location.empty()) return got;
      if (hop == kMaxRedirects) {
        return std::unexpected(ApiError::Offline{cat("too many redirects (more than ", kMaxRedirects, ")")});
      }
      // As browsers do: 303 turns everything but HEAD into a GET, 301 and 302 turn a POST into one;
      // 307 and 308 repeat the request as it was.
      if ((got.status == 303 && exchange.method != "HEAD") ||
          ((got.status == 301 || got.status == 302) && exchange.method == "POST")) {
        exchange.method = "GET";
        exchange.body.reset();
      }
      // The token is for the service itself, never for wherever a redirect points.
      std::erase_if(exchange.headers, [](const Header& h) { return h.name == "authorization"; });
      exchange.url = std::move(location);
    }
  }

  Received perform(CURL* handle, const Exchange& exchange, std::chrono::milliseconds left, std::string& location) {
    Received got;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_reset(handle);  // keeps the idle connections
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_URL, exchange.url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, timeouts_.connect).count()));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &got.body);

    curl_slist* fields = nullptr;
    fields = curl_slist_append(fields, "Accept: application/json");
    for (const auto& header : exchange.headers) {
      fields = curl_slist_append(fields, cat(header.name, ": ", header.value).c_str());
    }
    // Bodies go out at once, without waiting for a "100 Continue".
    fields = curl_slist_append(fields, "Expect:");

    if (exchange.body) {
      fields = curl_slist_append(fields, "Content-Type: application/json");
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body->size()));
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, exchange.body->data());
      if (exchange.method != "POST") curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    } else if (exchange.method == "GET") {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (exchange.method == "HEAD") {
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, exchange.method.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, fields);

    const CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &got.status);
    if (code != CURLE_OK) {
      got.failure = curl_failure(code, error);
    } else {
      char* target = nullptr;
      if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) {
        location = target;
      }
    }
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(fields);
    return got;
  }

  CURL* acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        CURL* handle = idle_.back();
        idle_.pop_back();
        return handle;
      }
    }
    return curl_easy_init();
  }

  void release(CURL* handle) {
    {
      std::lock_guard lock(mutex_);
      if (idle_.size() < kMaxIdleHandles) {
        idle_.push_back(handle);
        return;
      }
    }
    curl_easy_cleanup(handle);
  }

  ApiTimeouts timeouts_;
  std::mutex mutex_;
  std::vector<CURL*> idle_;
};

std::string ApiError::fmt() const {
  struct Visitor {
    std::string operator()(const Offline& e) const { return "no hay conexión con el servidor: " + e.text; }
    std::string operator()(const ServerFailed& e) const { return cat("el servidor ha fallado (", e.status, ")"); }
    std::string operator()(const Unlinked&) const { return "el dispositivo ya no está enlazado"; }
    std::string operator()(const SharingOff&) const { return "compartir está apagado"; }
    std::string operator()(const UpdateApp&) const {
      return "el servidor no entiende el formato de las sesiones: actualiza la app";
    }
    std::string operator()(const RateLimited&) const { return "límite de subidas por hoy"; }
    std::string operator()(const Unexpected& e) const {
      return cat("respuesta inesperada del servidor (", e.status, ": ", e.text, ")");
    }
  };
  return std::visit(Visitor{}, kind);
}

ApiError map_status(std::uint16_t status, std::string_view code) {
  if (status == 400 && code == "unsupported_version") return ApiError::UpdateApp{};
  if (status == 401) return ApiError::Unlinked{};
  if (status == 403 && code == "sharing_off") return ApiError::SharingOff{};
  if (status == 422 && code == "unsupported_format") return ApiError::UpdateApp{};
  if (status == 429) return ApiError::RateLimited{};
  if (status >= 500 && status <= 599) return ApiError::ServerFailed{status};
  return ApiError::Unexpected{status, std::string(code)};
}

std::string build_prices_query(const PricesQuery& query) {
  std::vector<std::string> parts;
  if (query.region) parts.push_back("region=" + *query.region);
  if (!query.houses.empty()) {
    std::string houses = "houses=";
    for (std::size_t i = 0; i < query.houses.size(); ++i) {
      if (i > 0) houses += ',';
      houses += query.houses[i];
    }
    parts.push_back(std::move(houses));
  }
  if (query.history) parts.push_back("history=" + *query.history);
  if (query.saved != 0) parts.push_back(cat("saved=", query.saved));
  std::string path = "/api/v1/prices";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    path += i == 0 ? '?' : '&';
    path += parts[i];
  }
  return path;
}

std::optional<std::string> if_none_match_value(std::span<const std::string> etags) {
  std::string value;
  for (const auto& etag : etags) {
    if (etag.empty() || etag.find('"') != std::string::npos) continue;
    if (!value.empty()) value += ", ";
    value += '"' + etag + '"';
  }
  if (value.empty()) return std::nullopt;
  return value;
}

// ---- reading answers ----

namespace {

// Placeholder reader until the strict JSON layer is in.
std::expected<json, std::string> read_json(std::string_view text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected("syntax error");
  return value;
}

ApiResult<json> parse_answer(const std::string& body) {
  auto value = read_json(body);
  if (!value) return std::unexpected(ApiError::Offline{"Failed to read JSON: " + value.error()});
  return std::move(*value);
}

// A value that is not an object reads as an object without members.
const json* member(const json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> non_negative_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

}  // namespace

// ---- decoding the answer records ----

namespace {

using DecodeResult = std::optional<std::string>;  // a failure text, or nothing when the value fitted

std::string describe(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return cat("boolean `", value.get<bool>(), "`");
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return cat("integer `", value.dump(), "`");
    case json::value_t::number_float:
      return cat("floating point `", value.dump(), "`");
    case json::value_t::string:
      return cat("string ", compact(value));
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& value, std::string_view expected) {
  return cat("invalid type: ", describe(value), ", expected ", expected);
}

DecodeResult read_value(const json& value, std::string& out) {
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

DecodeResult read_value(const json& value, std::optional<std::string>& out) {
  if (value.is_null()) {
    out.reset();
    return std::nullopt;
  }
  if (!value.is_string()) return invalid_type(value, "a string");
  out = value.get<std::string>();
  return std::nullopt;
}

DecodeResult read_value(const json& value, bool& out) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  out = value.get<bool>();
  return std::nullopt;
}

DecodeResult read_value(const json& value, std::int64_t& out) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    return cat("invalid value: integer `", value.dump(), "`, expected i64");
  }
  if (!value.is_number_integer()) return invalid_type(value, "i64");
  out = value.get<std::int64_t>();
  return std::nullopt;
}

DecodeResult read_value(const json& value, std::uint64_t& out) {
  if (value.is_number_integer() && !value.is_number_unsigned() && value.get<std::int64_t>() < 0) {
    return cat("invalid value: integer `", value.dump(), "`, expected u64");
  }
  if (!value.is_number_integer()) return invalid_type(value, "u64");
  out = value.get<std::uint64_t>();
  return std::nullopt;
}

DecodeResult read_value(const json& value, json& out) {
  out = value;
  return std::nullopt;
}

template <class T>
DecodeResult read_value(const json& value, T& out);

template <class T>
DecodeResult read_value(const json& value, std::vector<T>& out) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  out.clear();
  out.reserve(value.size());
  for (const auto& element : value) {
    T item{};
    if (auto failure = read_value(element, item)) return failure;
    out.push_back(std::move(item));
  }
  return std::nullopt;
}

template <class T>
struct FieldSpec {
  const char* name;
  bool required;
  DecodeResult (*read)(const json&, T&);
};

template <class T, auto Member>
DecodeResult read_member(const json& value, T& record) {
  return read_value(value, record.*Member);
}

// A record comes as an object of its fields by name, or as an array of them in order.
template <class T, std::size_t N>
DecodeResult read_record(const json& value, T& record, std::string_view name, const FieldSpec<T> (&fields)[N]) {
  bool seen[N] = {};
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (key != fields[i].name) continue;
        if (seen[i]) return cat("duplicate field `", key, "`");
        seen[i] = true;
        if (auto failure = fields[i].read(item, record)) return failure;
      }
    }
  } else if (value.is_array()) {
    if (value.size() > N) return cat("invalid length ", value.size(), ", expected struct ", name, " with ", N, " elements");
    for (std::size_t i = 0; i < value.size(); ++i) {
      seen[i] = true;
      if (auto failure = fields[i].read(value[i], record)) return failure;
    }
    for (std::size_t i = value.size(); i < N; ++i) {
      if (fields[i].required) {
        return cat("invalid length ", value.size(), ", expected struct ", name, " with ", N, " elements");
      }
    }
  } else {
    return invalid_type(value, cat("struct ", name));
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!seen[i] && fields[i].required) return cat("missing field `", fields[i].name, "`");
  }
  return std::nullopt;
}

template <>
DecodeResult read_value(const json& value, LinkStart& out) {
  static constexpr FieldSpec<LinkStart> fields[] = {
      {"code", true, read_member<LinkStart, &LinkStart::code>},
      {"pollToken", true, read_member<LinkStart, &LinkStart::pollToken>},
      {"expiresIn", true, read_member<LinkStart, &LinkStart::expiresIn>},
      {"linkUrl", true, read_member<LinkStart, &LinkStart::linkUrl>},
  };
  return read_record(value, out, "LinkStart", fields);
}

template <>
DecodeResult read_value(const json& value, Rejected& out) {
  static constexpr FieldSpec<Rejected> fields[] = {
      {"id", true, read_member<Rejected, &Rejected::id>},
      {"reason", true, read_member<Rejected, &Rejected::reason>},
  };
  return read_record(value, out, "Rejected", fields);
}

template <>
DecodeResult read_value(const json& value, UploadResult& out) {
  static constexpr FieldSpec<UploadResult> fields[] = {
      {"accepted", false, read_member<UploadResult, &UploadResult::accepted>},
      {"duplicate", false, read_member<UploadResult, &UploadResult::duplicate>},
      {"rejected", false, read_member<UploadResult, &UploadResult::rejected>},
  };
  return read_record(value, out, "UploadResult", fields);
}

template <>
DecodeResult read_value(const json& value, ScanStatus& out) {
  static constexpr FieldSpec<ScanStatus> fields[] = {
      {"status", true, read_member<ScanStatus, &ScanStatus::status>},
      {"reason", false, read_member<ScanStatus, &ScanStatus::reason>},
  };
  return read_record(value, out, "ScanStatus", fields);
}

template <>
DecodeResult read_value(const json& value, ScanUploadResult& out) {
  static constexpr FieldSpec<ScanUploadResult> fields[] = {
      {"shared", false, read_member<ScanUploadResult, &ScanUploadResult::shared>},
      {"results", false, read_member<ScanUploadResult, &ScanUploadResult::results>},
  };
  return read_record(value, out, "ScanUploadResult", fields);
}

template <>
DecodeResult read_value(const json& value, GoldUploadResult& out) {
  static constexpr FieldSpec<GoldUploadResult> fields[] = {
      {"saved", false, read_member<GoldUploadResult, &GoldUploadResult::saved>},
      {"rejected", false, read_member<GoldUploadResult, &GoldUploadResult::rejected>},
  };
  return read_record(value, out, "GoldUploadResult", fields);
}

template <class T>
ApiResult<T> decode_answer(const std::string& body) {
  auto value = parse_answer(body);
  if (!value) return std::unexpected(std::move(value.error()));
  T record{};
  if (auto failure = read_value(*value, record)) return std::unexpected(ApiError::Unexpected{200, std::move(*failure)});
  return record;
}

}  // namespace

ApiClient::ApiClient(std::string_view base_url, std::string app_version, ApiTimeouts timeouts)
    : app_version_(std::move(app_version)), agent_(std::make_unique<Agent>(timeouts)) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  base_url_ = std::string(base_url);
}

ApiClient::~ApiClient() = default;

ApiResult<std::string> ApiClient::send_request(std::string_view method, std::string_view path,
                                              std::optional<std::string_view> token, const json* body,
                                              std::optional<std::string> if_none_match, bool* not_modified) {
  Exchange exchange;
  exchange.method = std::string(method);
  exchange.url = base_url_ + std::string(path);
  if (token) exchange.headers.push_back({"authorization", cat("Bearer ", *token)});
  if (if_none_match) exchange.headers.push_back({"if-none-match", std::move(*if_none_match)});
  if (body != nullptr) exchange.body = compact(*body);

  auto got = agent_->run(std::move(exchange));
  if (!got) return std::unexpected(std::move(got.error()));
  const auto status = static_cast<std::uint16_t>(got->status);
  if (status >= 400) {
    std::string code;
    if (!got->failure) {
      if (auto value = read_json(got->body)) {
        if (const json* error = member(*value, "error"); error != nullptr && error->is_string()) {
          code = error->get<std::string>();
        }
      }
    }
    return std::unexpected(map_status(status, code));
  }
  if (status == 304 && not_modified != nullptr) {
    *not_modified = true;
    return std::string();
  }
  return std::move(got->body);
}

ApiResult<LinkStart> ApiClient::link_start() {
  const json body = json::object();
  auto answer = send_request("POST", "/api/v1/link/start", std::nullopt, &body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return decode_answer<LinkStart>(*answer);
}

ApiResult<LinkPoll> ApiClient::link_poll(std::string_view poll_token) {
  const json body = {{"pollToken", std::string(poll_token)}};
  auto answer = send_request("POST", "/api/v1/link/poll", std::nullopt, &body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto value = parse_answer(*answer);
  if (!value) return std::unexpected(std::move(value.error()));
  const json* status = member(*value, "status");
  if (status != nullptr && status->is_string()) {
    if (*status == "expired") return LinkPoll{LinkPoll::Expired{}};
    if (*status == "ok") {
      const json* token = member(*value, "token");
      return LinkPoll{LinkPoll::Token{token != nullptr && token->is_string() ? token->get<std::string>() : ""}};
    }
  }
  return LinkPoll{LinkPoll::Pending{}};
}

ApiResult<bool> ApiClient::put_settings(std::string_view token, bool sharing) {
  const json body = {{"sharing", sharing}};
  auto answer = send_request("PUT", "/api/v1/settings", token, &body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto value = parse_answer(*answer);
  if (!value) return std::unexpected(std::move(value.error()));
  const json* reported = member(*value, "sharing");
  return reported != nullptr && reported->is_boolean() ? reported->get<bool>() : sharing;
}

ApiResult<UploadResult> ApiClient::upload_sessions(std::string_view token, std::span<const json> sessions) {
  const json body = {{"app", app_version_}, {"sessions", upload_array(sessions)}, {"v", 1}};
  auto answer = send_request("POST", "/api/v1/sessions", token, &body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return decode_answer<UploadResult>(*answer);
}

ApiResult<json> ApiClient::get_community(std::string_view token) {
  auto answer = send_request("GET", "/api/v1/community", token, nullptr);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return parse_answer(*answer);
}

ApiResult<ScanUploadResult> ApiClient::upload_scans(std::string_view token, std::span<const json> scans,
                                                    std::int64_t now) {
  const json body = {{"app", app_version_}, {"now", now}, {"scans", upload_array(scans)}, {"v", 1}};
  auto answer = send_request("POST", "/api/v1/scans", token, &body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return decode_answer<ScanUploadResult>(*answer);
}

ApiResult<std::optional<json>> ApiClient::get_prices(std::string_view token, const PricesQuery& query) {
  bool not_modified = false;
  auto answer =
      send_request("GET", build_prices_query(query), token, nullptr, if_none_match_value(query.etags), &not_modified);
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (not_modified) return std::optional<json>();
  auto value = parse_answer(*answer);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<json>(std::move(*value));
}

ApiResult<GoldUploadResult> ApiClient::upload_gold(std::string_view token, std::string_view wow_account,
                                                   std::span<const json> chars) {
  const json body = {
      {"app", app_version_}, {"chars", upload_array(chars)}, {"v", 1}, {"wowAccount", std::string(wow_account)}};
  auto answer = send_request("POST", "/api/v1/gold", token, &body);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return decode_answer<GoldUploadResult>(*answer);
}

ApiResult<std::uint64_t> ApiClient::delete_gold(std::string_view token) {
  auto answer = send_request("DELETE", "/api/v1/gold", token, nullptr);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto value = parse_answer(*answer);
  if (!value) return std::unexpected(std::move(value.error()));
  const json* deleted = member(*value, "deleted");
  if (deleted == nullptr) return std::uint64_t{0};
  return non_negative_integer(*deleted).value_or(0);
}

}  // namespace qh
