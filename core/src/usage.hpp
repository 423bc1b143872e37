// The short usage summary sent with update requests: counts, flags and the addon's version, nothing else.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "discovery.hpp"

namespace qh {

struct UsageSummary {
  std::optional<std::string> av;  // the addon version
  std::uint32_t wa = 0;           // game accounts with the addon's SavedVariables file
  std::uint32_t f7 = 0;           // farming sessions started in the last seven days
  std::uint32_t ft = 0;           // farming sessions with a usable start time
  std::uint8_t ln = 0;            // a device token is stored
  std::uint8_t s7 = 0;            // an auction-house scan from the last seven days
  std::uint8_t ca = 0;            // a calculator entry
  std::uint8_t gb = 0;            // a gold-book character
  bool operator==(const UsageSummary&) const = default;
};

// The summary of the installation's files (none: no installation, only `ln` can be set).
UsageSummary collect_usage(const std::optional<std::filesystem::path>& install_folder, bool linked, std::int64_t now);

UsageSummary count_usage(const std::filesystem::path& toc, const std::vector<GameAccount>& accounts, bool linked,
                         std::int64_t now);

// The value of the first "## Version:" line of the addon's .toc, when it is a valid version.
std::optional<std::string> addon_toc_version(const std::filesystem::path& toc);

// The trimmed text when it is 1 to 40 ASCII letters, digits, "+", "-" and "." starting with a digit or "v".
std::optional<std::string> clean_addon_version(std::string_view text);

// The value of the header X-QH-Usage, e.g. "v=1;wa=2;av=1.4.0;f7=3;ft=40;ln=1;s7=0;ca=1;gb=1".
std::string usage_value(const UsageSummary& summary);

}  // namespace qh
