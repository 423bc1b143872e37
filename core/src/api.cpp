/*
 * Turns each service operation into one JSON request, and the answer into a typed result or an
 * ApiError. An operation builds its path or body, send_request adds the headers and passes the
 * request to the Agent, and the answer text is then parsed and read into a record or a plain
 * value. Failed exchanges are sorted in Agent::run, error statuses go through map_hop_status, and
 * bodies that cannot be read become Offline or Unexpected in the decoding helpers. From there the
 * error travels up unchanged in ApiResult. The Agent with its HTTP client lives as long as the
 * ApiClient and serves all its calls.
 */
#include "api.hpp"

#include <concepts>
#include <type_traits>

#include "http.hpp"
#include "json_read.hpp"
#include "json_write.hpp"

namespace qh {

namespace {

using nlohmann::json;

void append_part(std::string& out, std::string_view part) { out += part; }
// Constrained to exactly bool: a plain bool parameter would also accept a string literal, because
// pointer to bool is a standard conversion and beats the user-defined one to string_view, and the
// text would come out as "true".
template <std::same_as<bool> B>
void append_part(std::string& out, B part) {
  out += part ? "true" : "false";
}
// bool is excluded because it is an integral type too and would make the call ambiguous with the
// overload above. A char counts as an integer here: '/' would be appended as "47", so single
// characters must be passed as text.
template <std::integral I>
requires(!std::same_as<I, bool>) void append_part(std::string& out, I part) { out += std::to_string(part); }

// Joins texts and integers.
template <class... Parts>
std::string cat(const Parts&... parts) {
  // The comma fold appends the parts strictly from left to right, so cat("a", 5, true) gives
  // "a5true".
  std::string out;
  (append_part(out, parts), ...);
  return out;
}

// The start of an upload body: its keys go in byte order, so "app" comes first; the caller
// writes the rest and closes the object.
JsonWriter upload_body(std::string_view app_version, std::span<const std::string> objects) {
  // A size estimate that saves regrowth while large uploads are written: 64 bytes for keys and
  // punctuation, and one more per object for its comma. Version "1.2.0" with objects of 100 and 50
  // bytes reserves 64 + 5 + 101 + 51 = 221. The result does not depend on it.
  std::size_t bytes = 64 + app_version.size();
  for (const std::string& object : objects) bytes += object.size() + 1;
  JsonWriter out;
  out.reserve(bytes);
  out.begin_object();
  out.key("app").string(app_version);
  return out;
}

// An error status as the answer of one hop. The token stays behind at a redirect, so a 401 from where
// one led says nothing about the token: the device is still linked, the answer is just unexpected.
ApiError map_hop_status(std::uint16_t status, std::string_view code, bool authorization_dropped) {
  // A 401 after a dropped token gives Unexpected{401, code}; the same status with the token still
  // attached goes on to map_status and gives Unlinked.
  if (status == 401 && authorization_dropped) return ApiError::Unexpected{status, std::string(code)};
  return map_status(status, code);
}

// The objects, already JSON, as they are.
void write_objects(JsonWriter& out, std::span<const std::string> objects) {
  // Each element goes in as raw text, so an entry that is not one complete JSON value would spoil
  // the whole body.
  out.begin_array();
  for (const std::string& object : objects) out.raw(object);
  out.end_array();
}

}  // namespace

// The HTTP client, with the idle connections it keeps between operations, and the time limits of each.
class ApiClient::Agent {
 public:
  Agent(ApiTimeouts timeouts, ApiOptions options) : timeouts_(timeouts), options_(std::move(options)) {}

  // The answer of a request, or the error of an exchange that gave none. An error status that arrived
  // before the body broke off still counts, without the body's error code.
  ApiResult<HttpResponse> run(HttpRequest request) {
    // The limits are set here for every request and replace whatever the caller put in these
    // fields, so no operation can run without them.
    request.deadline = timeouts_.deadline;
    request.connect_timeout = timeouts_.connect;
    request.max_body_bytes = options_.max_body_bytes;
    request.ca_file = options_.ca_file;
    request.allow_loopback_http = options_.allow_loopback_http;
    auto got = http_.run(std::move(request));
    // A complete exchange is a success at this level even when its status is 404 or 500;
    // send_request judges the status, because the body with the error code is still at hand there.
    if (got) return std::move(*got);
    const HttpFailure& failure = got.error();
    using Kind = HttpFailure::Kind;
    // The kinds that return inside the switch have a message of their own and ignore any status.
    // The three that break can occur after a status line has arrived, so the status is looked at
    // first below.
    switch (failure.kind) {
      case Kind::BadHeader:
        return std::unexpected(ApiError::Offline{
            cat("the value of the header ", failure.detail, " holds a character that is not allowed")});
      case Kind::NoClient:
        return std::unexpected(ApiError::Offline{"the HTTP client could not be set up"});
      case Kind::Timeout:
        return std::unexpected(ApiError::Offline{
            cat("Timeout was reached: the request took longer than ", timeouts_.deadline.count(), " ms")});
      case Kind::TooManyRedirects:
        return std::unexpected(ApiError::Offline{cat("too many redirects (more than ", kHttpMaxRedirects, ")")});
      case Kind::UrlRefused:  // only a redirect away from https is refused
        return std::unexpected(ApiError::Offline{"la redirección lleva a una dirección sin cifrar: " + failure.detail});
      case Kind::TooLarge:
      case Kind::BodyBroken:
      case Kind::Transport:
        break;
    }
    // Must come before the checks on the body: a 503 whose body broke off is reported as
    // ServerFailed{503}, not as Offline. The code is passed as empty, so statuses that need one to
    // be recognised, such as 403 for SharingOff, end up as Unexpected.
    if (failure.status >= 400) {
      return std::unexpected(
          map_hop_status(static_cast<std::uint16_t>(failure.status), "", failure.authorization_dropped));
    }
    // Reached with a status below 400, so the answer itself was good but its body exceeded the
    // limit.
    if (failure.kind == Kind::TooLarge) {
      return std::unexpected(
          ApiError::Offline{cat("la respuesta supera el tamaño máximo (", options_.max_body_bytes, " bytes)")});
    }
    if (failure.kind == Kind::BodyBroken)
      return std::unexpected(ApiError::Offline{"Failed to read JSON: " + failure.detail});
    // What remains is a transport failure, whose detail is shown as it came.
    return std::unexpected(ApiError::Offline{failure.detail});
  }

 private:
  ApiTimeouts timeouts_;
  ApiOptions options_;
  HttpClient http_;
};

// std::visit needs an overload for each alternative, so a new kind of error does not compile until
// it has its text here.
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

// The code matters for 400, 403 and 422: a 403 with "sharing_off" is SharingOff, while a 403 with
// another code or none falls through to Unexpected{403, code}. 401, 429 and the 5xx range are
// decided by the status alone, and ServerFailed drops the code. Statuses below 400 can arrive too,
// from a redirect that was not followed, and become Unexpected.
ApiError map_status(std::uint16_t status, std::string_view code) {
  if (status == 400 && code == "unsupported_version") return ApiError::UpdateApp{};
  if (status == 401) return ApiError::Unlinked{};
  if (status == 403 && code == "sharing_off") return ApiError::SharingOff{};
  if (status == 422 && code == "unsupported_format") return ApiError::UpdateApp{};
  if (status == 429) return ApiError::RateLimited{};
  if (status >= 500 && status <= 599) return ApiError::ServerFailed{status};
  return ApiError::Unexpected{status, std::string(code)};
}

// Collects the parts that are set and joins them at the end, so none of them needs to know whether
// it is first. Region "eu", houses "a" and "b" and saved 3 give
// "/api/v1/prices?region=eu&houses=a,b&saved=3". The ETags are not part of the path; they travel
// in a header made by if_none_match_value.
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
  // 0 means nothing to report, and the parameter is left out.
  if (query.saved != 0) parts.push_back(cat("saved=", query.saved));
  std::string path = "/api/v1/prices";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The first part opens the query with '?', later ones follow '&'; with no parts the bare path
    // is returned.
    path += i == 0 ? '?' : '&';
    path += parts[i];
  }
  return path;
}

// Takes the ETags without their quotes and adds them here: the entries ab, an empty one and ef
// become "ab", "ef" with the quotes included.
std::optional<std::string> if_none_match_value(std::span<const std::string> etags) {
  std::string value;
  for (const auto& etag : etags) {
    // A tag containing a quote would end its quoted form early and garble the rest of the list, so
    // it is skipped; its house is then simply not named as cached.
    if (etag.empty() || etag.find('"') != std::string::npos) continue;
    // Tests the text built so far rather than a position, since the first entries may have been
    // skipped.
    if (!value.empty()) value += ", ";
    value += '"' + etag + '"';
  }
  // With no value send_request leaves the header out, which makes the request unconditional.
  if (value.empty()) return std::nullopt;
  return value;
}

// ---- reading answers ----

namespace {

// Syntax errors end here as Offline; whether the value has the expected shape is judged by the
// callers.
ApiResult<JsonValue> parse_answer(const std::string& body) {
  auto value = parse_json(body);
  if (!value) return std::unexpected(ApiError::Offline{"Failed to read JSON: " + value.error()});
  return std::move(*value);
}

// A reader's error is plain text about the shape; decode_answer is where it becomes an ApiError.
template <class T>
using Decoded = std::expected<T, std::string>;

// The pattern of all record readers: open the value with its list of field names, read the fields
// one by one, and stop at the first error. An error found inside a list element fails the whole
// answer, not just that element.
Decoded<Rejected> read_rejected(const JsonValue& value) {
  auto r = JsonRecord::open(value, "struct Rejected", {"id", "reason"});
  if (!r) return std::unexpected(std::move(r.error()));
  auto id = r->required("id", read_string);
  if (!id) return std::unexpected(std::move(id.error()));
  auto reason = r->required("reason", read_string);
  if (!reason) return std::unexpected(std::move(reason.error()));
  return Rejected{std::move(*id), std::move(*reason)};
}

Decoded<ScanStatus> read_scan_status(const JsonValue& value) {
  auto r = JsonRecord::open(value, "struct ScanStatus", {"status", "reason"});
  if (!r) return std::unexpected(std::move(r.error()));
  auto status = r->required("status", read_string);
  if (!status) return std::unexpected(std::move(status.error()));
  // May be absent or null, which is why ScanStatus holds it as an optional.
  auto reason = r->optional("reason", read_nullable_string);
  if (!reason) return std::unexpected(std::move(reason.error()));
  return ScanStatus{std::move(*status), std::move(*reason)};
}

Decoded<LinkStart> read_link_start(const JsonValue& value) {
  auto r = JsonRecord::open(value, "struct LinkStart", {"code", "pollToken", "expiresIn", "linkUrl"});
  if (!r) return std::unexpected(std::move(r.error()));
  auto code = r->required("code", read_string);
  if (!code) return std::unexpected(std::move(code.error()));
  auto poll_token = r->required("pollToken", read_string);
  if (!poll_token) return std::unexpected(std::move(poll_token.error()));
  // The one number among the four; it must be present like the texts, as linking cannot go on with
  // a partial record.
  auto expires_in = r->required("expiresIn", read_int64);
  if (!expires_in) return std::unexpected(std::move(expires_in.error()));
  auto link_url = r->required("linkUrl", read_string);
  if (!link_url) return std::unexpected(std::move(link_url.error()));
  return LinkStart{std::move(*code), std::move(*poll_token), *expires_in, std::move(*link_url)};
}

Decoded<UploadResult> read_upload_result(const JsonValue& value) {
  auto r = JsonRecord::open(value, "struct UploadResult", {"accepted", "duplicate", "rejected"});
  if (!r) return std::unexpected(std::move(r.error()));
  auto accepted = r->optional("accepted", list_of(read_string));
  if (!accepted) return std::unexpected(std::move(accepted.error()));
  auto duplicate = r->optional("duplicate", list_of(read_string));
  if (!duplicate) return std::unexpected(std::move(duplicate.error()));
  auto rejected = r->optional("rejected", list_of(read_rejected));
  if (!rejected) return std::unexpected(std::move(rejected.error()));
  return UploadResult{std::move(*accepted), std::move(*duplicate), std::move(*rejected)};
}

Decoded<ScanUploadResult> read_scan_upload_result(const JsonValue& value) {
  auto r = JsonRecord::open(value, "struct ScanUploadResult", {"shared", "results"});
  if (!r) return std::unexpected(std::move(r.error()));
  // An answer that does not mention sharing counts as not shared.
  auto shared = r->optional("shared", read_bool, false);
  if (!shared) return std::unexpected(std::move(shared.error()));
  auto results = r->optional("results", list_of(read_scan_status));
  if (!results) return std::unexpected(std::move(results.error()));
  return ScanUploadResult{*shared, std::move(*results)};
}

Decoded<GoldUploadResult> read_gold_upload_result(const JsonValue& value) {
  auto r = JsonRecord::open(value, "struct GoldUploadResult", {"saved", "rejected"});
  if (!r) return std::unexpected(std::move(r.error()));
  auto saved = r->optional("saved", read_uint64, std::uint64_t{0});
  if (!saved) return std::unexpected(std::move(saved.error()));
  // The entries are accepted in any shape and handed on as JSON, so a change in their form does
  // not fail the upload result.
  auto rejected = r->optional("rejected", list_of(read_any));
  if (!rejected) return std::unexpected(std::move(rejected.error()));
  GoldUploadResult result{*saved, {}};
  result.rejected.reserve(rejected->size());
  for (const JsonValue& v : *rejected) result.rejected.push_back(to_nlohmann(v));
  return result;
}

// A success answer read into its record: not JSON is Offline, JSON of the wrong shape Unexpected with 200.
template <class Read>
auto decode_answer(const std::string& body, Read read)
    -> ApiResult<typename std::invoke_result_t<Read, const JsonValue&>::value_type> {
  auto value = parse_answer(body);
  if (!value) return std::unexpected(std::move(value.error()));
  auto record = read(*value);
  // 200 stands for any success status here, since the body is all that reaches this function.
  if (!record) return std::unexpected(ApiError::Unexpected{200, std::move(record.error())});
  return std::move(*record);
}

}  // namespace

// The paths of all operations begin with "/", so the base must not end with one; the loop removes
// several, turning "host//" into "host".
ApiClient::ApiClient(std::string_view base_url, std::string app_version, ApiTimeouts timeouts, ApiOptions options)
    : app_version_(std::move(app_version)), agent_(std::make_unique<Agent>(timeouts, std::move(options))) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  base_url_ = std::string(base_url);
}

// Defaulted here and not in the header, because destroying the unique_ptr needs the complete
// Agent, which the header merely declares.
ApiClient::~ApiClient() = default;

// The one way to the network for every operation. It returns the raw body of a usable answer and
// leaves parsing to the caller, because the operations differ in how strictly they read it.
ApiResult<std::string> ApiClient::send_request(std::string_view method, std::string_view path,
                                               std::optional<std::string_view> token, std::optional<std::string> body,
                                               std::optional<std::string> if_none_match, bool* not_modified) {
  HttpRequest request;
  request.method = std::string(method);
  request.url = base_url_ + std::string(path);
  request.headers.push_back({"Accept", "application/json"});
  // The two link operations pass no token, since the device obtains its token through them.
  if (token) request.headers.push_back({"authorization", cat("Bearer ", *token)});
  if (if_none_match) request.headers.push_back({"if-none-match", std::move(*if_none_match)});
  const bool has_body = body.has_value();
  if (body) {
    request.body = std::move(*body);
    request.content_type = "application/json";
  }

  auto got = agent_->run(std::move(request));
  if (!got) return std::unexpected(std::move(got.error()));
  const auto status = static_cast<std::uint16_t>(got->status);
  // A redirect that would have dropped the body was not followed: nothing was sent where it was meant to go.
  const bool body_not_taken = has_body && (status == 301 || status == 302 || status == 303);
  // A 302 in answer to an upload would otherwise pass as success with an unrelated body; this way
  // it ends as Unexpected{302, code}.
  if (status >= 400 || body_not_taken) {
    std::string code;
    // The code is a bonus: when the body is not JSON, or "error" is missing or not a string, it
    // stays empty and the status alone decides.
    if (auto value = parse_json(got->body)) {
      if (const JsonValue* error = value->find("error"); error != nullptr && error->is_string()) {
        code = *error->as_string();
      }
    }
    return std::unexpected(map_hop_status(status, code, got->authorization_dropped));
  }
  // Applies when the caller asked about 304. The returned text is empty, so that caller must test
  // its flag before parsing.
  if (status == 304 && not_modified != nullptr) {
    *not_modified = true;
    return std::string();
  }
  return std::move(got->body);
}

// The request has no parameters, but still sends an empty JSON object as its body.
ApiResult<LinkStart> ApiClient::link_start() {
  auto answer = send_request("POST", "/api/v1/link/start", std::nullopt, dump_json(json::object()));
  if (!answer) return std::unexpected(std::move(answer.error()));
  return decode_answer(*answer, read_link_start);
}

// Reads the answer leniently: "expired" and "ok" are recognised, and any other status, or none,
// counts as Pending, so the caller keeps waiting instead of failing. The body must still be valid
// JSON.
ApiResult<LinkPoll> ApiClient::link_poll(std::string_view poll_token) {
  const json body = {{"pollToken", std::string(poll_token)}};
  auto answer = send_request("POST", "/api/v1/link/poll", std::nullopt, dump_json(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto value = parse_answer(*answer);
  if (!value) return std::unexpected(std::move(value.error()));
  // A value that is not an object reads as one without members.
  const JsonValue* status = value->find("status");
  const std::string* text = status != nullptr ? status->as_string() : nullptr;
  if (text != nullptr && *text == "expired") return LinkPoll{LinkPoll::Expired{}};
  if (text != nullptr && *text == "ok") {
    const JsonValue* token = value->find("token");
    const std::string* token_text = token != nullptr ? token->as_string() : nullptr;
    // An "ok" without a text token yields an empty token, which the caller can tell apart by
    // testing for empty.
    return LinkPoll{LinkPoll::Token{token_text != nullptr ? *token_text : std::string()}};
  }
  return LinkPoll{LinkPoll::Pending{}};
}

ApiResult<bool> ApiClient::put_settings(std::string_view token, bool sharing) {
  const json body = {{"sharing", sharing}};
  auto answer = send_request("PUT", "/api/v1/settings", token, dump_json(body));
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto value = parse_answer(*answer);
  if (!value) return std::unexpected(std::move(value.error()));
  const JsonValue* reported = value->find("sharing");
  // A missing or non-boolean "sharing" is not an error; the value just sent is returned in its
  // place.
  return reported != nullptr && reported->is_bool() ? *reported->as_bool() : sharing;
}

ApiResult<UploadResult> ApiClient::upload_sessions(std::string_view token, std::span<const std::string> sessions) {
  JsonWriter body = upload_body(app_version_, sessions);
  body.key("sessions");
  write_objects(body, sessions);
  // "v" follows "sessions" to keep the byte order of keys begun by upload_body; the writer takes
  // keys in the order of these calls.
  body.key("v").int64(1);
  body.end_object();
  auto answer = send_request("POST", "/api/v1/sessions", token, std::move(body).take());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return decode_answer(*answer, read_upload_result);
}

// No shape is checked here: any valid JSON is returned, and its users must cope with values of the
// wrong kind.
ApiResult<json> ApiClient::get_community(std::string_view token) {
  auto answer = send_request("GET", "/api/v1/community", token, std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto value = parse_answer(*answer);
  if (!value) return std::unexpected(std::move(value.error()));
  return to_nlohmann(*value);
}

ApiResult<ScanUploadResult> ApiClient::upload_scans(std::string_view token, std::span<const std::string> scans,
                                                    std::int64_t now) {
  JsonWriter body = upload_body(app_version_, scans);
  // "now" sorts between "app" and "scans", so it has to be written before the array.
  body.key("now").int64(now);
  body.key("scans");
  write_objects(body, scans);
  body.key("v").int64(1);
  body.end_object();
  auto answer = send_request("POST", "/api/v1/scans", token, std::move(body).take());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return decode_answer(*answer, read_scan_upload_result);
}

// Default for services that implement just get_prices. An implementation whose get_prices calls
// this method must override it as well, as ApiClient does, or the two would call each other
// without end.
ApiResult<std::optional<JsonValue>> ServiceApi::get_prices_value(std::string_view token, const PricesQuery& query) {
  auto answer = get_prices(token, query);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Two layers: the outer result holds success or error, the inner optional is empty on a 304.
  // Both must be tested before the value is used.
  if (!*answer) return std::optional<JsonValue>();
  return std::optional<JsonValue>(from_nlohmann(**answer));
}

// The reverse of the base class: here the tree is the primary form, and this method converts it
// for callers that want nlohmann JSON.
ApiResult<std::optional<json>> ApiClient::get_prices(std::string_view token, const PricesQuery& query) {
  auto value = get_prices_value(token, query);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!*value) return std::optional<json>();
  return std::optional<json>(to_nlohmann(**value));
}

ApiResult<std::optional<JsonValue>> ApiClient::get_prices_value(std::string_view token, const PricesQuery& query) {
  bool not_modified = false;
  auto answer = send_request("GET", build_prices_query(query), token, std::nullopt, if_none_match_value(query.etags),
                             &not_modified);
  if (!answer) return std::unexpected(std::move(answer.error()));
  // Has to precede parsing, because a 304 leaves an empty text that is not JSON and would be
  // reported as Offline.
  if (not_modified) return std::optional<JsonValue>();
  auto value = parse_answer(*answer);
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<JsonValue>(std::move(*value));
}

ApiResult<GoldUploadResult> ApiClient::upload_gold(std::string_view token, std::string_view wow_account,
                                                   std::span<const std::string> chars) {
  JsonWriter body = upload_body(app_version_, chars);
  body.key("chars");
  write_objects(body, chars);
  body.key("v").int64(1);
  // Comes after "v" in byte order, so it is the last key of this body.
  body.key("wowAccount").string(wow_account);
  body.end_object();
  auto answer = send_request("POST", "/api/v1/gold", token, std::move(body).take());
  if (!answer) return std::unexpected(std::move(answer.error()));
  return decode_answer(*answer, read_gold_upload_result);
}

ApiResult<std::uint64_t> ApiClient::delete_gold(std::string_view token) {
  auto answer = send_request("DELETE", "/api/v1/gold", token, std::nullopt);
  if (!answer) return std::unexpected(std::move(answer.error()));
  auto value = parse_answer(*answer);
  if (!value) return std::unexpected(std::move(value.error()));
  const JsonValue* deleted = value->find("deleted");
  // A missing count, or a value that as_uint64 cannot give as a number, is reported as 0 while the
  // deletion still counts as successful.
  return deleted != nullptr ? deleted->as_uint64().value_or(0) : 0;
}

}  // namespace qh
