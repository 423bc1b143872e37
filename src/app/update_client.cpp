/*
 * Asks the update server for a newer version, downloads its package and checks both against
 * minisign signatures; failures come back as Spanish text. check turns the server's answer into an
 * offer and passes it through check_offer, which needs no package. download runs check_offer again
 * before it fetches anything, then hands the bytes to verify. The client keeps only its
 * configuration between calls: the offer travels through the caller, so each step checks it anew.
 */
#include "update_client.hpp"

#include <algorithm>
#include <vector>

#include "build_config.hpp"
#include "http.hpp"
#include "json_read.hpp"
#include "minisign.hpp"
#include "platform/os_name.hpp"

namespace qh {

namespace {

// ---- versions ----

struct Version {
  // These views point into the parsed text, which must outlive the Version.
  std::vector<std::string_view> numbers;  // without leading zeros
  std::vector<std::string_view> pre;      // empty: a release
};

// An empty string is not a number, which is how parse_version refuses "1..2" and an empty version.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Gives at least one part, and keeps empty ones: "1." becomes "1" and "".
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// The last digit stays, so "000" becomes "0" and not an empty string.
std::string_view strip_zeros(std::string_view digits) {
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  return digits;
}

// Numbers of any length compare without converting them.
int compare_numbers(std::string_view a, std::string_view b) {
  // With the zeros gone the longer number is the larger: "010" against "9" becomes "10" against
  // "9", two digits against one. At equal length, text order is numeric order.
  a = strip_zeros(a);
  b = strip_zeros(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

// Cuts at the first dash only, so later dashes stay in the pre-release part: "1.2.0-rc-1.4" gives
// the numbers 1, 2, 0 and the identifiers "rc-1" and "4". Any count of numbers is accepted, but a
// leading "v" or a "+" suffix makes the whole text invalid.
std::optional<Version> parse_version(std::string_view text) {
  Version v;
  const std::size_t dash = text.find('-');
  for (auto part : split_dots(text.substr(0, dash))) {
    if (!all_digits(part)) return std::nullopt;
    v.numbers.push_back(part);
  }
  if (dash != std::string_view::npos) {
    // A dash with nothing after it yields one empty identifier and is refused.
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
  // The comparison is textual, so the comment must spell the version exactly as the offer does:
  // "1.4" does not match "1.4.0", although compare_versions calls them equal.
  const std::string want_version = "version:" + std::string(version);
  const std::string want_target = "target:" + target.os + "-" + target.arch;
  int versions = 0;
  int targets = 0;
  bool matches = true;
  std::size_t pos = 0;
  while (pos < comment.size()) {
    // min turns "not found" into the end of the comment, so the last field is read like the
    // others. Repeated blanks give empty fields, which match neither prefix.
    const std::size_t end = std::min(comment.find_first_of(" \t", pos), comment.size());
    const std::string_view field = comment.substr(pos, end - pos);
    if (field.starts_with("version:")) {
      ++versions;
      // One wrong field keeps `matches` false, whatever follows.
      matches = matches && field == want_version;
    } else if (field.starts_with("target:")) {
      ++targets;
      matches = matches && field == want_target;
    }
    pos = end + 1;
  }
  // Each field must appear exactly once: a missing one proves nothing, and a second one would
  // leave two claims in the same comment. Fields with other names are ignored.
  if (versions != 1 || targets != 1 || !matches) {
    return std::unexpected("la firma es de otra versión u otro sistema (" + std::string(comment) + "), se esperaba " +
                           want_version + " " + want_target);
  }
  return {};
}

// ---- HTTP ----

// One GET with its redirects inside one deadline, every address checked before it is fetched.
std::expected<HttpResponse, std::string> fetch(std::string url, std::vector<HttpHeader> headers, std::uint64_t limit,
                                               std::chrono::milliseconds timeout,
                                               std::chrono::milliseconds connect_timeout, bool allow_loopback_http) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.deadline = timeout;
  request.connect_timeout = connect_timeout;
  request.max_body_bytes = limit;
  request.allow_loopback_http = allow_loopback_http;
  // The rule is handed to the client as a predicate, because redirect addresses are not known here
  // in advance.
  request.url_allowed = [allow_loopback_http](std::string_view u) { return is_secure_url(u, allow_loopback_http); };
  auto got = HttpClient().run(std::move(request));
  // Any complete response counts as success here, whatever its HTTP status; check and download
  // judge the status themselves.
  if (got) return std::move(*got);
  const HttpFailure& failure = got.error();
  switch (failure.kind) {
    case HttpFailure::Kind::BadHeader:
      return std::unexpected("una cabecera de la petición tiene un carácter no permitido");
    case HttpFailure::Kind::NoClient:
      return std::unexpected("no se ha podido preparar el cliente HTTP");
    case HttpFailure::Kind::UrlRefused:
      return std::unexpected("la dirección no es segura: " + failure.detail);
    case HttpFailure::Kind::Timeout:
      return std::unexpected("se ha agotado el tiempo (" + std::to_string(timeout.count()) + " ms)");
    case HttpFailure::Kind::TooLarge:
      return std::unexpected("la respuesta supera el tamaño máximo (" + std::to_string(limit) + " bytes)");
    case HttpFailure::Kind::TooManyRedirects:
      return std::unexpected("demasiadas redirecciones");
    // These two share the general connection message below the switch.
    case HttpFailure::Kind::BodyBroken:
    case HttpFailure::Kind::Transport:
      break;
  }
  return std::unexpected("no hay conexión con el servidor de actualizaciones: " + failure.detail);
}

}  // namespace

// Both strings go into the manifest address and into the "target:" field expected in the signed
// comment, so changing a spelling here breaks the match with packages already signed.
UpdateTarget running_target() {
  // The processor is a property of the build, not of the operating system.
#if defined(__aarch64__) || defined(_M_ARM64)
  constexpr const char* arch = "aarch64";
#else
  // Every build that is not 64-bit ARM reports this one.
  constexpr const char* arch = "x86_64";
#endif
  return UpdateTarget{std::string(os_name()), arch};
}

// Gives -1, 0 or 1, and nothing when either text is not a version, so callers must decide what an
// unreadable version means.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  const auto va = parse_version(a);
  const auto vb = parse_version(b);
  if (!va || !vb) return std::nullopt;
  const std::size_t n = std::max(va->numbers.size(), vb->numbers.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Missing numbers count as zero: "1.2" equals "1.2.0" and is below "1.2.1".
    const std::string_view x = i < va->numbers.size() ? va->numbers[i] : "0";
    const std::string_view y = i < vb->numbers.size() ? vb->numbers[i] : "0";
    if (int c = compare_numbers(x, y); c != 0) return c;
  }
  // With equal numbers a release comes after its pre-releases: "1.2.0" is above "1.2.0-rc.1".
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
    if (xn && yn) {
      c = compare_numbers(x, y);
    } else if (xn != yn) {
      // A numeric identifier sorts before one with letters: "rc.1" is below "rc.beta".
      c = xn ? -1 : 1;
    } else {
      // Plain character order, so capitals come before small letters.
      c = x.compare(y) < 0 ? -1 : (x == y ? 0 : 1);
    }
    if (c != 0) return c;
  }
  if (va->pre.size() == vb->pre.size()) return 0;
  // All shared identifiers are equal here, so the longer list is the newer: "rc" is below "rc.1".
  return va->pre.size() < vb->pre.size() ? -1 : 1;
}

std::string default_update_origin() {
  return std::string(build::update_origin.empty() ? build::release_base_url : build::update_origin);
}

// manifest_url adds its own slash after the origin, so trailing ones go once, here.
UpdateClient::UpdateClient(UpdateClientConfig config) : config_(std::move(config)) {
  while (!config_.origin.empty() && config_.origin.back() == '/') config_.origin.pop_back();
}

std::string UpdateClient::manifest_url() const {
  return config_.origin + "/api/v1/app/update/" + config_.target.os + "/" + config_.target.arch + "/" +
         config_.current_version;
}

// Checks everything that can be known without the package, so a bad offer is refused before a
// large download.
std::expected<void, std::string> UpdateClient::check_offer(const UpdateOffer& offer) const {
  const auto order = compare_versions(offer.version, config_.current_version);
  if (!order) return std::unexpected("la versión ofrecida no es válida: " + offer.version);
  // Equal counts as not newer, so a correctly signed package of the same or an older version is
  // refused too.
  if (*order <= 0) {
    return std::unexpected("la versión ofrecida (" + offer.version + ") no es más nueva que la actual (" +
                           config_.current_version + ")");
  }
  if (!is_secure_url(offer.url, config_.allow_loopback_http)) {
    return std::unexpected("la dirección de descarga no es segura: " + offer.url);
  }
  auto key = minisign::parse_public_key_setting(config_.public_key);
  if (!key) return std::unexpected("la clave pública de actualizaciones no es válida: " + key.error());
  auto sig = minisign::parse_signature_base64(offer.signature);
  if (!sig) return std::unexpected(sig.error());
  if (auto ok = minisign::verify_comment(*key, *sig); !ok) return ok;
  // Must come after verify_comment: until that signature holds, the version and target in the
  // comment are only claims. This step ties the signed text to the offered version and to this
  // system.
  return check_trusted_comment(sig->trusted_comment, offer.version, config_.target);
}

std::expected<std::optional<UpdateOffer>, std::string> UpdateClient::check(std::string_view usage_value) const {
  auto got =
      fetch(manifest_url(), {{"Accept", "application/json"}, {"X-QH-Usage", std::string(usage_value)}},
            config_.max_manifest_bytes, config_.manifest_timeout, config_.connect_timeout, config_.allow_loopback_http);
  if (!got) return std::unexpected(got.error());
  // 204 is the server's answer for "no update"; it has no body to parse.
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
  // All three fields are read before any is judged, and the first failing one in this order gives
  // the message. The moves below rely on all of them holding a value.
  for (const auto* field : {&version, &url, &signature}) {
    if (!*field) return std::unexpected("la respuesta de actualizaciones no es válida: " + field->error());
  }
  UpdateOffer offer{std::move(*version), std::move(*url), std::move(*signature)};
  // The same or an older version is no update at all; download and verify still refuse it.
  if (const auto order = compare_versions(offer.version, config_.current_version); order && *order <= 0) {
    return std::nullopt;
  }
  if (auto ok = check_offer(offer); !ok) return std::unexpected(ok.error());
  return offer;
}

std::expected<std::string, std::string> UpdateClient::download(const UpdateOffer& offer) const {
  // The offer comes from the caller, so its address and signature are checked before anything is
  // fetched.
  if (auto ok = check_offer(offer); !ok) return std::unexpected(ok.error());
  auto got = fetch(offer.url, {}, config_.max_package_bytes, config_.download_timeout, config_.connect_timeout,
                   config_.allow_loopback_http);
  if (!got) return std::unexpected("no se ha podido descargar el paquete: " + got.error());
  if (got->status != 200) {
    return std::unexpected("no se ha podido descargar el paquete: el servidor ha respondido " +
                           std::to_string(got->status));
  }
  // The whole body is held in memory and checked before it is returned, so the caller gets either
  // verified bytes or an error, never a partial package.
  if (auto ok = verify(offer, got->body); !ok) return std::unexpected(ok.error());
  return std::move(got->body);
}

std::expected<void, std::string> UpdateClient::verify(const UpdateOffer& offer, std::string_view package) const {
  if (auto ok = check_offer(offer); !ok) return ok;
  // check_offer reports only success or failure, so the key and the signature are parsed again for
  // the check over the data.
  auto key = minisign::parse_public_key_setting(config_.public_key);
  auto sig = minisign::parse_signature_base64(offer.signature);
  // Both parses have just succeeded on the same texts inside check_offer; the test keeps the
  // dereferences below valid in any case.
  if (!key || !sig) return std::unexpected("la firma no es válida");
  return minisign::verify(*key, *sig, package);
}

}  // namespace qh
