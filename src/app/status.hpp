// What the web page and the tray show; the sync report it carries lives in report.hpp.
// Records are written to JSON by hand: every key, in field order, absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "build_config.hpp"
#include "platform/os_name.hpp"
#include "report.hpp"

namespace qh {

struct VersionEntry {
  std::string name;

  void append_json(std::string& out) const;
  bool operator==(const VersionEntry&) const = default;
};

struct Status {
  bool onboarded = false;
  bool linked = false;
  std::string language = "en";
  bool autostart = false;
  bool autoUpdate = false;
  bool goldBook = false;
  std::string server;
  bool devBuild = false;
  std::optional<std::string> wowRoot;
  std::vector<VersionEntry> versions;
  std::optional<std::string> version;
  std::vector<std::string> accounts;
  bool needsAddon = false;
  bool syncing = false;
  std::optional<LastSync> last;
  std::optional<std::int64_t> nextRetryAt;
  std::uint64_t uploadedToday = 0;
  std::uint64_t uploadedTotal = 0;
  std::optional<std::int64_t> lastScan;
  bool restartWow = false;
  std::string appVersion{build::version};
  std::optional<std::int64_t> buildTime;
  std::string platform{os_name()};
  std::optional<std::string> updateReady;

  // Compact JSON, the payload of the event `status`.
  std::string to_json() const;
  bool operator==(const Status&) const = default;
};

}  // namespace qh
