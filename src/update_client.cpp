/*
 * Asks a server for a newer version, then downloads the offered package and returns it only once
 * its signature holds. A check fetches the manifest, reads an offer from its JSON and passes it
 * through check_offer; a download repeats check_offer, fetches the package and verifies its bytes.
 * Both use fetch, which applies the address rule to each hop and keeps the exchange within one
 * deadline. Failures travel as Spanish text in std::expected. The client stores no offer, so the
 * caller carries it from check to download.
 */
#include "update_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "build_config.hpp"
#include "json_read.hpp"
#include "minisign.hpp"
#include "platform/os_name.hpp"

namespace qh {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 5;

// ---- versions ----

struct Version {
  // Both lists hold views into the text given to parse_version, which must outlive the Version.
  std::vector<std::string_view> numbers;  // without leading zeros
  std::vector<std::string_view> pre;      // empty: a release
};

bool all_digits(std::string_view s) {
  // The empty test matters: all_of is true for an empty range, so without it "1..2" would pass as
  // a version.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps empty parts, so the callers can reject them: "1." gives "1" and "", and an empty text
// gives one empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Leaves at least one digit, so "000" becomes "0" and "007" becomes "7".
std::string_view strip_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// Numbers of any length compare without converting them.
int compare_numbers(std::string_view a, std::string_view b) {
  a = strip_zeros(a);
  b = strip_zeros(b);
  // Without leading zeros the longer number is the larger: "10" beats "9", which plain text order
  // would reverse. At equal length, text order and numeric order agree.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Splits at the first dash; later dashes belong to the pre-release part, so "1.2-rc-1" has numbers
// 1, 2 and the single identifier "rc-1". A trailing dash leaves an empty identifier and fails, as
// does a "v" prefix or a "+" suffix.
std::optional<Version> parse_version(std::string_view text) {
  Version v;
  const std::size_t dash = text.find('-');
  for (auto part : split_dots(text.substr(0, dash))) {
    if (!all_digits(part)) return std::nullopt;
    v.numbers.push_back(part);
  }
  if (dash != std::string_view::npos) {
    for (auto part : split_dots(text.substr(dash + 1))) {
      const bool ok = !part.empty() && std::all_of(part.begin(), part.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
      });
      if (!ok) return std::nullopt;
      v.pre.push_back(part);
    }
  }
  return v;
}

// ---- the trusted comment ----

std::expected<void, std::string> check_trusted_comment(std::string_view comment, std::string_view version,
                                                       const UpdateTarget& target) {
  // The version is matched as text, not by compare_versions: an offer of "1.2" does not fit a
  // comment saying "version:1.2.0", although the two compare equal.
  const std::string want_version = "version:" + std::string(version);
  const std::string want_target = "target:" + target.os + "-" + target.arch;
  int versions = 0;
  int targets = 0;
  bool matches = true;
  std::size_t pos = 0;
  while (pos < comment.size()) {
    // At the last field find_first_of gives npos, and min turns that into the end of the comment.
    // Two blanks in a row give an empty field, which is ignored like any other unknown one.
    const std::size_t end = std::min(comment.find_first_of(" \t", pos), comment.size());
    const std::string_view field = comment.substr(pos, end - pos);
    if (field.starts_with("version:")) {
      ++versions;
      matches = matches && field == want_version;
    } else if (field.starts_with("target:")) {
      ++targets;
      matches = matches && field == want_target;
    }
    pos = end + 1;
  }
  // Each field must appear exactly once. Counting refuses a comment that lacks one as well as one
  // that repeats it, even with the same value.
  if (versions != 1 || targets != 1 || !matches) {
    return std::unexpected("la firma es de otra versión u otro sistema (" + std::string(comment) + "), se esperaba " +
                           want_version + " " + want_target);
  }
  return {};
}

// ---- HTTP ----

struct Fetched {
  long status = 0;
  std::string body;
};

struct Sink {
  std::string* body;
  std::uint64_t limit;
  bool too_large = false;
};

// Write callback for libcurl, which passes the body after decoding gzip, so the limit holds for
// the unpacked size. A body of exactly the limit is accepted.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body->size() + n > sink->limit) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->body->append(data, n);
  return n;
}

std::string curl_failure(CURLcode code, const char* detail) {
  // The error buffer carries more detail than the code, but libcurl may leave it empty; then the
  // general text for the code is used.
  if (detail != nullptr && detail[0] != '\0') return detail;
  return curl_easy_strerror(code);
}

struct CurlHandle {
  CURL* handle = curl_easy_init();
  ~CurlHandle() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

std::string too_large_text(std::uint64_t limit) {
  return "la respuesta supera el tamaño máximo (" + std::to_string(limit) + " bytes)";
}

// One GET with its redirects inside one deadline, every address checked before it is fetched. The
// transport settings are those of the web-service client.
std::expected<Fetched, std::string> fetch(std::string url, const std::vector<std::string>& headers, std::uint64_t limit,
                                          std::chrono::milliseconds timeout, std::chrono::milliseconds connect_timeout,
                                          bool allow_loopback_http) {
  static std::once_flag global;
  std::call_once(global, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  for (const auto& h : headers) {
    const bool printable = std::all_of(h.begin(), h.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b == '\t' || (b >= 0x20 && b <= 0x7e);
    });
    // Refuses line breaks above all: a CR or LF inside a value could otherwise begin another
    // header line.
    if (!printable) return std::unexpected("una cabecera de la petición tiene un carácter no permitido");
  }
  CurlHandle curl;
  if (curl.handle == nullptr) return std::unexpected("no se ha podido preparar el cliente HTTP");
  // Set once, outside the loop, so redirects share the time: with a 10 s timeout and 4 s spent on
  // the first hop, the second gets about 6 s.
  const auto deadline = Clock::now() + timeout;
  for (int hop = 0;; ++hop) {
    if (!update_url_allowed(url, allow_loopback_http)) {
      return std::unexpected("la dirección no es segura: " + url);
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Must come before the options are set, since libcurl reads a timeout of 0 as no limit.
    if (left.count() <= 0) {
      return std::unexpected("se ha agotado el tiempo (" + std::to_string(timeout.count()) + " ms)");
    }
    Fetched got;
    Sink sink{&got.body, limit};
    char error[CURL_ERROR_SIZE] = {};
    CURL* h = curl.handle;
    // Clears the previous hop's options but keeps the handle's live connections for reuse.
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // Redirects are followed by this loop instead of libcurl, so that each new address passes
    // update_url_allowed before anything is sent to it.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(left, connect_timeout).count()));
    // Lets libcurl give up early when the server declares too large a size; collect enforces the
    // limit on what arrives.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_slist* fields = nullptr;
    for (const auto& header : headers) fields = curl_slist_append(fields, header.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, fields);

    const CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &got.status);
    std::string location;
    if (code == CURLE_OK) {
      char* target = nullptr;
      // The string belongs to the handle, so it is copied before the next reset. libcurl has
      // already resolved a relative Location into a full address.
      if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target != nullptr) location = target;
    }
    // The list and the error buffer end with this iteration while the handle lives on, so they are
    // detached before the list is freed.
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(fields);

    // Tested before the general failure, because an abort by collect comes back as a write error
    // and would read as a lost connection.
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected(too_large_text(limit));
    if (code != CURLE_OK)
      return std::unexpected("no hay conexión con el servidor de actualizaciones: " + curl_failure(code, error));
    const bool redirect =
        got.status == 301 || got.status == 302 || got.status == 303 || got.status == 307 || got.status == 308;
    // A redirect without a target is returned as it is; check and download then refuse its status.
    if (!redirect || location.empty()) return got;
    // Hops count from 0, so five redirects are followed and a sixth is an error, after at most six
    // requests.
    if (hop == kMaxRedirects) return std::unexpected("demasiadas redirecciones");
    url = std::move(location);
  }
}

}  // namespace

UpdateTarget running_target() {
  // The processor is a property of the build, not of the operating system.
#if defined(__aarch64__) || defined(_M_ARM64)
  constexpr const char* arch = "aarch64";
#else
  constexpr const char* arch = "x86_64";
#endif
  return UpdateTarget{std::string(os_name()), arch};
}

// Returns -1, 0 or 1, or nothing when either text is no version. Missing numbers count as 0, so
// "1.2" equals "1.2.0".
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  const std::size_t n = std::max(va->numbers.size(), vb->numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view x = i < va->numbers.size() ? va->numbers[i] : "0";
    const std::string_view y = i < vb->numbers.size() ? vb->numbers[i] : "0";
    if (int c = compare_numbers(x, y); c != 0) return c;
  }
  // With equal numbers a release ranks above its pre-releases: "1.2.0" against "1.2.0-rc.1" gives
  // 1. Two releases give 0.
  if (va->pre.empty() || vb->pre.empty()) {
    return va->pre.empty() == vb->pre.empty() ? 0 : (va->pre.empty() ? 1 : -1);
  }
  const std::size_t m = std::min(va->pre.size(), vb->pre.size());
  for (std::size_t i = 0; i < m; ++i) {
    const auto x = va->pre[i];
    const auto y = vb->pre[i];
    const bool xn = all_digits(x);
    const bool yn = all_digits(y);
    int c = 0;
    // Numeric identifiers compare by value, so "rc.2" comes before "rc.10"; a numeric one ranks
    // below one with letters, and two with letters compare as case-sensitive text.
    if (xn && yn) {
      c = compare_numbers(x, y);
    } else if (xn != yn) {
      c = xn ? -1 : 1;
    } else {
      c = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    }
    if (c != 0) return c;
  }
  // All shared identifiers are equal here, so the longer list wins: "rc" is older than "rc.1".
  if (va->pre.size() == vb->pre.size()) return 0;
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

std::string default_update_origin() {
  return std::string(build::update_origin.empty() ? build::release_base_url : build::update_origin);
}

// Allows https to any host, and plain http only to the three loopback names and only with the flag
// set. Text that libcurl cannot parse, including an address without a scheme, is refused.
bool update_url_allowed(std::string_view url, bool allow_loopback_http) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  // libcurl needs a terminated string, which a string_view does not guarantee.
  const std::string text(url);
  bool allowed = false;
  if (curl_url_set(parsed, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string_view s(scheme);
      const std::string_view h(host);
      // libcurl returns an IPv6 host with its brackets. The comparison is exact, so
      // "localhost.example" does not count as loopback.
      const bool loopback = h == "127.0.0.1" || h == "localhost" || h == "[::1]";
      allowed = s == "https" || (s == "http" && allow_loopback_http && loopback);
    }
    // Both pointers start null and curl_free accepts null, so this also covers a failed get. The
    // views s and h must not be used after it.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(parsed);
  return allowed;
}

UpdateClient::UpdateClient(UpdateClientConfig config) : config_(std::move(config)) {
  while (!config_.origin.empty() && config_.origin.back() == '/') config_.origin.pop_back();
}

std::string UpdateClient::manifest_url() const {
  // The path begins with a slash, which is why the constructor strips those at the end of the
  // origin.
  return config_.origin + "/api/v1/app/update/" + config_.target.os + "/" + config_.target.arch + "/" +
         config_.current_version;
}

// Decides all that can be known without the package: a strictly newer version, an allowed address,
// and a signed comment that names this version and target.
std::expected<void, std::string> UpdateClient::check_offer(const UpdateOffer& offer) const {
  const auto order = compare_versions(offer.version, config_.current_version);
  if (!order) return std::unexpected("la versión ofrecida no es válida: " + offer.version);
  // Refuses equal versions as well as older ones, so an offer can neither reinstall nor downgrade.
  if (*order <= 0) {
    return std::unexpected("la versión ofrecida (" + offer.version + ") no es más nueva que la actual (" +
                           config_.current_version + ")");
  }
  if (!update_url_allowed(offer.url, config_.allow_loopback_http)) {
    return std::unexpected("la dirección de descarga no es segura: " + offer.url);
  }
  auto key = minisign::parse_public_key_setting(config_.public_key);
  if (!key) return std::unexpected("la clave pública de actualizaciones no es válida: " + key.error());
  auto sig = minisign::parse_signature_base64(offer.signature);
  if (!sig) return std::unexpected(sig.error());
  // Has to precede check_trusted_comment, so that the comment's fields are relied on only after
  // its signature has been verified.
  if (auto ok = minisign::verify_comment(*key, *sig); !ok) return ok;
  return check_trusted_comment(sig->trusted_comment, offer.version, config_.target);
}

// An error means the check failed; a value holding no offer means the server answered 204, nothing
// to install. An offer is returned only after check_offer accepts it.
std::expected<std::optional<UpdateOffer>, std::string> UpdateClient::check(std::string_view usage_value) const {
  auto got =
      fetch(manifest_url(), {"Accept: application/json", "X-QH-Usage: " + std::string(usage_value)},
            config_.max_manifest_bytes, config_.manifest_timeout, config_.connect_timeout, config_.allow_loopback_http);
  if (!got) return std::unexpected(got.error());
  if (got->status == 204) return std::nullopt;
  if (got->status != 200) {
    return std::unexpected("el servidor de actualizaciones ha respondido " + std::to_string(got->status));
  }
  auto value = parse_json(got->body);
  if (!value) return std::unexpected("la respuesta de actualizaciones no es JSON válido: " + value.error());
  if (!value->is_object()) return std::unexpected("la respuesta de actualizaciones no es un objeto");
  auto record = JsonRecord::open(*value, "struct UpdateManifest", {"version", "url", "signature"});
  if (!record) return std::unexpected("la respuesta de actualizaciones no es válida: " + record.error());
  auto version = record->required("version", read_string);
  auto url = record->required("url", read_string);
  auto signature = record->required("signature", read_string);
  // Reports the first bad field in this order. The strings are moved out only afterwards, when all
  // three are known to hold a value.
  for (const auto* field : {&version, &url, &signature}) {
    if (!*field) return std::unexpected("la respuesta de actualizaciones no es válida: " + field->error());
  }
  UpdateOffer offer{std::move(*version), std::move(*url), std::move(*signature)};
  if (auto ok = check_offer(offer); !ok) return std::unexpected(ok.error());
  return offer;
}

std::expected<std::string, std::string> UpdateClient::download(const UpdateOffer& offer) const {
  // Repeated because the offer comes from the caller; a bad one fails before any request is made.
  if (auto ok = check_offer(offer); !ok) return std::unexpected(ok.error());
  auto got = fetch(offer.url, {}, config_.max_package_bytes, config_.download_timeout, config_.connect_timeout,
                   config_.allow_loopback_http);
  if (!got) return std::unexpected("no se ha podido descargar el paquete: " + got.error());
  if (got->status != 200) {
    return std::unexpected("no se ha podido descargar el paquete: el servidor ha respondido " +
                           std::to_string(got->status));
  }
  // The package bytes are checked here for the first time, and on failure the body is dropped
  // instead of returned.
  if (auto ok = verify(offer, got->body); !ok) return std::unexpected(ok.error());
  return std::move(got->body);
}

// Can be called on its own with package bytes from elsewhere, so it repeats the offer checks
// before checking the signature over the whole package.
std::expected<void, std::string> UpdateClient::verify(const UpdateOffer& offer, std::string_view package) const {
  if (auto ok = check_offer(offer); !ok) return ok;
  // Parsed again because check_offer returns only success or an error, not the key and signature
  // it read.
  auto key = minisign::parse_public_key_setting(config_.public_key);
  auto sig = minisign::parse_signature_base64(offer.signature);
  if (!key || !sig) return std::unexpected("la firma no es válida");
  return minisign::verify(*key, *sig, package);
}

}  // namespace qh
