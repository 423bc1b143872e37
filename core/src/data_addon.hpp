// The data addon's folder and files: QuillhavenData.toc and Data.lua (community table,
// then the prices table). Blocking calls; failures are returned, nothing is logged.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "prices.hpp"

namespace qh {

// The outcome of writing both files after a sync pass.
struct DataAddonResult {
  // The community answer is of a newer format than this program writes.
  struct Refused {
    std::int64_t version = 0;
    bool operator==(const Refused&) const = default;
  };
  // Creating the folder or writing one of the files failed.
  struct Failed {
    std::error_code error;
    bool operator==(const Failed&) const = default;
  };
  // Both files were written; `created` when the folder did not exist before, which means
  // the game only finds the addon after it restarts.
  struct Written {
    bool created = false;
    bool operator==(const Written&) const = default;
  };

  std::variant<Refused, Failed, Written> outcome;

  const Refused* refused() const { return std::get_if<Refused>(&outcome); }
  const Failed* failed() const { return std::get_if<Failed>(&outcome); }
  const Written* written() const { return std::get_if<Written>(&outcome); }
};

// One farm session of one account: when it started, and whether it needs no more upload.
struct ProgressPair {
  std::int64_t started = 0;
  bool done = false;
};

// <version folder>/Interface/AddOns/QuillhavenData
std::filesystem::path data_addon_dir(const std::filesystem::path& version_folder);

// Writes the .toc, then Data.lua (community table, then `prices` unchanged when given).
DataAddonResult write_data_addon(const std::filesystem::path& version_folder,
                                 const std::optional<std::string>& interface_line, const nlohmann::json& community,
                                 std::int64_t uploaded_through, const std::optional<std::string>& prices);

// Replaces everything from the prices table on in an existing Data.lua with `prices` (an
// empty text removes the table). False, and nothing created, when there is no readable
// UTF-8 Data.lua.
std::expected<bool, std::error_code> rewrite_prices_section(const std::filesystem::path& version_folder,
                                                            std::string_view prices);

// Removes the data addon folder with everything in it. A link in its place is removed
// itself, never what it points to. A folder that is not there is a success.
std::expected<void, std::error_code> remove_data_addon(const std::filesystem::path& version_folder);

// The QuillhavenPrices table. Houses with an invalid key or without item rows are skipped.
std::string build_prices_lua(const std::optional<std::string>& region, std::int64_t generated,
                             std::span<const CachedHouse* const> houses);

// The latest start time up to which every account's sessions are all uploaded; 0 when
// sharing is off, when there is no session, or when an account's earliest one is pending.
std::int64_t uploaded_through(std::span<const std::vector<ProgressPair>> accounts, bool sharing);

}  // namespace qh
