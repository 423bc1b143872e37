// The network side of the self-update: asks the update endpoint whether a newer version exists, downloads
// its package within size and time limits, and checks the package's minisign signature against the
// public key of the build. Nothing downloaded is handed out unchecked.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace qh {

// Where the running program belongs: "linux" or "windows", "x86_64" or "aarch64".
struct UpdateTarget {
  std::string os;
  std::string arch;
  bool operator==(const UpdateTarget&) const = default;
};

UpdateTarget running_target();

// Dot-separated numbers, optionally followed by "-" and a pre-release text that sorts below the release
// (its dot-separated parts compare as numbers when both are numbers, else as texts, numbers first).
// Negative, zero or positive as a is below, equal to or above b; none when either is no such version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// An update the endpoint offers.
struct UpdateOffer {
  std::string version;
  std::string url;
  std::string signature;  // the Base64 text of the package's .minisig file
  bool operator==(const UpdateOffer&) const = default;
};

struct UpdateClientConfig {
  std::string origin;  // scheme, host and port of the update endpoint
  std::string current_version;
  std::string public_key;  // the Base64 text of a minisign public-key file
  UpdateTarget target = running_target();
  // Plain http is accepted only for a loopback host, and only in a development build.
  bool allow_loopback_http = false;
  std::uint64_t max_package_bytes = 512ull << 20;
  std::uint64_t max_manifest_bytes = 64u << 10;
  std::chrono::milliseconds manifest_timeout{30'000};
  std::chrono::milliseconds download_timeout{15 * 60'000};
  std::chrono::milliseconds connect_timeout{30'000};
};

// The origin configured for this build: the update origin, else the web service's release address.
std::string default_update_origin();

class UpdateClient {
 public:
  explicit UpdateClient(UpdateClientConfig config);

  const UpdateClientConfig& config() const { return config_; }
  // <origin>/api/v1/app/update/<os>/<arch>/<current version>
  std::string manifest_url() const;

  // The offer of a newer version, or none when the endpoint has none or offers one that is not newer.
  // Its signature has been checked as far as it can be without the package: key, trusted comment, version
  // and target.
  std::expected<std::optional<UpdateOffer>, std::string> check(std::string_view usage_value) const;
  // The offer's package, verified.
  std::expected<std::string, std::string> download(const UpdateOffer& offer) const;
  // Every check of a package against its offer.
  std::expected<void, std::string> verify(const UpdateOffer& offer, std::string_view package) const;

 private:
  std::expected<void, std::string> check_offer(const UpdateOffer& offer) const;

  UpdateClientConfig config_;
};

}  // namespace qh
