// The client of the web service: nine operations, each one blocking HTTPS request carrying JSON.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace qh {

class JsonValue;

// Every failure of an operation. `fmt()` is the text shown to the user.
struct ApiError {
  struct Offline {  // no usable answer: transport failure, or a success answer that is not JSON
    std::string text;
    bool operator==(const Offline&) const = default;
  };
  struct ServerFailed {  // status 500 to 599
    std::uint16_t status = 0;
    bool operator==(const ServerFailed&) const = default;
  };
  struct Unlinked {  // 401: the device token is no longer accepted
    bool operator==(const Unlinked&) const = default;
  };
  struct SharingOff {  // 403 "sharing_off"
    bool operator==(const SharingOff&) const = default;
  };
  struct UpdateApp {  // 400 "unsupported_version", 422 "unsupported_format"
    bool operator==(const UpdateApp&) const = default;
  };
  struct RateLimited {  // 429
    bool operator==(const RateLimited&) const = default;
  };
  struct Unexpected {  // any other error status with its code, or a success answer of the wrong shape (200)
    std::uint16_t status = 0;
    std::string text;
    bool operator==(const Unexpected&) const = default;
  };
  using Kind = std::variant<Offline, ServerFailed, Unlinked, SharingOff, UpdateApp, RateLimited, Unexpected>;

  Kind kind;

  // Implicit, so that each member converts: `return ApiError::Unlinked{};`.
  template <class M>
  requires(!std::same_as<std::remove_cvref_t<M>, ApiError> && std::constructible_from<Kind, M>) ApiError(M&& member)
      : kind(std::forward<M>(member)) {}
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&kind);
  }
  std::string fmt() const;
  bool operator==(const ApiError&) const = default;
};

struct PricesQuery {
  std::vector<std::string> houses;  // house keys to ask for
  std::vector<std::string> etags;   // ETags of cached houses, for if-none-match
  std::optional<std::string> region;
  std::optional<std::string> history;  // house key whose price history is wanted
  std::uint32_t saved = 0;             // community price snapshots to report
};

struct LinkStart {
  std::string code;
  std::string pollToken;
  std::int64_t expiresIn = 0;
  std::string linkUrl;
  bool operator==(const LinkStart&) const = default;
};

struct LinkPoll {
  struct Pending {
    bool operator==(const Pending&) const = default;
  };
  struct Expired {
    bool operator==(const Expired&) const = default;
  };
  struct Token {
    std::string token;
    bool operator==(const Token&) const = default;
  };
  std::variant<Pending, Expired, Token> value;
  bool operator==(const LinkPoll&) const = default;
};

struct Rejected {
  std::string id;
  std::string reason;
  bool operator==(const Rejected&) const = default;
};

struct UploadResult {
  std::vector<std::string> accepted;
  std::vector<std::string> duplicate;
  std::vector<Rejected> rejected;
  bool operator==(const UploadResult&) const = default;
};

struct ScanStatus {
  std::string status;
  std::optional<std::string> reason;
  bool operator==(const ScanStatus&) const = default;
};

struct ScanUploadResult {
  bool shared = false;
  std::vector<ScanStatus> results;  // in the order of the scans sent
  bool operator==(const ScanUploadResult&) const = default;
};

struct GoldUploadResult {
  std::uint64_t saved = 0;
  std::vector<nlohmann::json> rejected;
  bool operator==(const GoldUploadResult&) const = default;
};

template <class T>
using ApiResult = std::expected<T, ApiError>;

// The web service as the sync pass and the price refresh see it. `token` is the device token.
// The uploads take their objects already written, each one compact JSON object text; they go
// into the body unchanged and in the order given.
class ServiceApi {
 public:
  virtual ~ServiceApi() = default;

  virtual ApiResult<LinkStart> link_start() = 0;
  virtual ApiResult<LinkPoll> link_poll(std::string_view poll_token) = 0;
  // The sharing state the service reports, or the one sent when it reports none.
  virtual ApiResult<bool> put_settings(std::string_view token, bool sharing) = 0;
  virtual ApiResult<UploadResult> upload_sessions(std::string_view token, std::span<const std::string> sessions) = 0;
  virtual ApiResult<nlohmann::json> get_community(std::string_view token) = 0;
  virtual ApiResult<ScanUploadResult> upload_scans(std::string_view token, std::span<const std::string> scans,
                                                   std::int64_t now) = 0;
  // No value: the service answered 304, nothing changed since the ETags given.
  virtual ApiResult<std::optional<nlohmann::json>> get_prices(std::string_view token, const PricesQuery& query) = 0;
  // The same answer as the strict tree that the price cache reads; this one converts get_prices'.
  virtual ApiResult<std::optional<JsonValue>> get_prices_value(std::string_view token, const PricesQuery& query);
  virtual ApiResult<GoldUploadResult> upload_gold(std::string_view token, std::string_view wow_account,
                                                  std::span<const std::string> chars) = 0;
  // The number of gold days the service deleted.
  virtual ApiResult<std::uint64_t> delete_gold(std::string_view token) = 0;
};

// Time limits of every request; tests shorten them.
struct ApiTimeouts {
  std::chrono::milliseconds deadline{30'000};  // whole exchange, redirects included
  std::chrono::milliseconds connect{30'000};
};

// The largest answer body taken, once decoded: community data and prices for many houses fit well within.
inline constexpr std::uint64_t kApiMaxBodyBytes = 64ull << 20;

// What the client takes from the service besides time; tests narrow it.
struct ApiOptions {
  std::uint64_t max_body_bytes = kApiMaxBodyBytes;
  // A development build: a redirect from https may still lead to the service on this machine over plain http.
  bool allow_loopback_http = false;
  std::string ca_file;  // PEM certificates trusted instead of the system's; empty: the system's
};

class ApiClient final : public ServiceApi {
 public:
  // Trailing "/" of the base URL are dropped; `app_version` goes into every upload body.
  ApiClient(std::string_view base_url, std::string app_version, ApiTimeouts timeouts = {}, ApiOptions options = {});
  ~ApiClient() override;
  ApiClient(const ApiClient&) = delete;
  ApiClient& operator=(const ApiClient&) = delete;

  const std::string& base_url() const { return base_url_; }
  const std::string& app_version() const { return app_version_; }

  ApiResult<LinkStart> link_start() override;
  ApiResult<LinkPoll> link_poll(std::string_view poll_token) override;
  ApiResult<bool> put_settings(std::string_view token, bool sharing) override;
  ApiResult<UploadResult> upload_sessions(std::string_view token, std::span<const std::string> sessions) override;
  ApiResult<nlohmann::json> get_community(std::string_view token) override;
  ApiResult<ScanUploadResult> upload_scans(std::string_view token, std::span<const std::string> scans,
                                           std::int64_t now) override;
  ApiResult<std::optional<nlohmann::json>> get_prices(std::string_view token, const PricesQuery& query) override;
  // Read straight into the tree: a price answer holds tens of thousands of numbers.
  ApiResult<std::optional<JsonValue>> get_prices_value(std::string_view token, const PricesQuery& query) override;
  ApiResult<GoldUploadResult> upload_gold(std::string_view token, std::string_view wow_account,
                                          std::span<const std::string> chars) override;
  ApiResult<std::uint64_t> delete_gold(std::string_view token) override;

  class Agent;  // the HTTP client and its idle connections

 private:
  // The answer body of a status below 400; `not_modified`, when given, is set on a 304 instead.
  // `body` is compact JSON text.
  ApiResult<std::string> send_request(std::string_view method, std::string_view path,
                                      std::optional<std::string_view> token, std::optional<std::string> body,
                                      std::optional<std::string> if_none_match = std::nullopt,
                                      bool* not_modified = nullptr);

  std::string base_url_;
  std::string app_version_;
  std::unique_ptr<Agent> agent_;
};

// The error for an answer status of 400 or more with the answer's "error" code (empty when none).
ApiError map_status(std::uint16_t status, std::string_view code);

// The path and query of the price request.
std::string build_prices_query(const PricesQuery& query);

// The if-none-match value for the ETags, or nothing when none is usable.
std::optional<std::string> if_none_match_value(std::span<const std::string> etags);

}  // namespace qh
