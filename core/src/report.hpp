// The report of one full synchronisation pass: per-account lines, priced houses and the
// pass's problem. Plain values; each writes its JSON by hand, every key in field order,
// absent values as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace qh {

struct ApiError;

struct SyncProblem {
  struct Offline {
    std::string detail;
    bool operator==(const Offline&) const = default;
  };
  struct NeedsLink {
    bool operator==(const NeedsLink&) const = default;
  };
  struct SharingOff {
    bool operator==(const SharingOff&) const = default;
  };
  struct UpdateApp {
    bool operator==(const UpdateApp&) const = default;
  };
  struct WriteFailed {
    std::string detail;
    bool operator==(const WriteFailed&) const = default;
  };
  struct Other {
    std::string detail;
    bool operator==(const Other&) const = default;
  };
  using Kind = std::variant<Offline, NeedsLink, SharingOff, UpdateApp, WriteFailed, Other>;

  Kind kind;

  // Implicit, so that each member converts: `problem = SyncProblem::NeedsLink{}`.
  template <class T>
    requires std::is_constructible_v<Kind, T&&> && (!std::is_same_v<std::remove_cvref_t<T>, SyncProblem>)
  SyncProblem(T&& member) : kind(std::forward<T>(member)) {}
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(kind);
  }

  // "offline", "needsLink", ... as the page knows them.
  std::string_view kind_name() const;
  // The detail text of Offline, WriteFailed and Other; null for the others.
  const std::string* detail() const;
  // {"kind":...} with "detail" after it where there is one.
  void append_json(std::string& out) const;
  std::string to_json() const;
  // For the log: Offline("text") with the text escaped, NeedsLink, ...
  std::string log_text() const;

  bool operator==(const SyncProblem&) const = default;
};

// The report's problem for a failed web-service call. Server failures and rate limits count
// as Offline, so the engine retries them like a lost connection.
SyncProblem problem_from_error(const ApiError& error);

struct AccountStatus {
  std::string name;  // install name, "/", account folder name
  std::uint64_t sessions = 0;
  std::uint64_t uploaded = 0;
  std::uint64_t duplicate = 0;
  std::uint64_t rejected = 0;
  std::uint64_t notShared = 0;
  std::uint64_t pending = 0;
  std::optional<std::string> error;
  bool updateApp = false;
  std::uint64_t scansUploaded = 0;
  std::optional<std::string> scansError;
  std::uint64_t goldDays = 0;
  std::optional<std::string> goldError;

  void append_json(std::string& out) const;
  bool operator==(const AccountStatus&) const = default;
};

struct PriceHouse {
  std::string ah;
  std::int64_t time = 0;
  std::uint64_t items = 0;
  bool mine = false;

  void append_json(std::string& out) const;
  bool operator==(const PriceHouse&) const = default;
};

struct LastSync {
  std::int64_t at = 0;
  std::vector<AccountStatus> accounts;
  std::optional<bool> sharing;
  std::optional<bool> member;
  std::optional<std::uint64_t> farmsReceived;
  std::optional<std::uint64_t> priceHouses;
  std::vector<PriceHouse> prices;
  std::optional<std::int64_t> total;
  std::int64_t uploadedThrough = 0;
  bool createdDataAddon = false;
  bool wroteDataAddon = false;
  std::optional<SyncProblem> problem;

  // An independent copy: the engine keeps one report and hands out copies.
  LastSync clone() const { return *this; }
  void append_json(std::string& out) const;
  std::string to_json() const;
  bool operator==(const LastSync&) const = default;
};

}  // namespace qh
