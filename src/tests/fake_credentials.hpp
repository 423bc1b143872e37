// An in-memory credential store for tests, with switches that make each step fail.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/credentials.hpp"

namespace qh::test {

// Keeps secrets in a map under one mutex, so code under test on several threads and the test
// itself can use it at once. The overridden calls check their failure switch before they touch the
// map, so a forced failure leaves the stored secrets as they were. The test's own accessors ignore
// the switches and leave the counters alone: a test can plant or inspect a secret even while reads
// and writes are set to fail.
class FakeCredentialStore final : public CredentialStore {
 public:
  std::expected<CredentialEntry, std::string> open(std::string_view service, std::string_view user) override {
    std::lock_guard lock(mutex_);
    ++opens_;
    if (fail_open) return std::unexpected(std::string("fake: cannot open"));
    return CredentialEntry{std::string(service), std::string(user)};
  }

  std::expected<std::optional<std::string>, std::string> read(const CredentialEntry& entry) override {
    std::lock_guard lock(mutex_);
    // Counted before the switch is checked, so reads() includes the attempts that fail.
    ++reads_;
    if (fail_read) return std::unexpected(std::string("fake: cannot read"));
    const auto it = secrets_.find(key(entry));
    // A missing secret is a successful read with an empty optional; the error side is kept for
    // fail_read.
    if (it == secrets_.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }

  std::expected<void, std::string> write(const CredentialEntry& entry, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (fail_write) return std::unexpected(std::string("fake: cannot write"));
    secrets_[key(entry)] = std::string(secret);
    return {};
  }

  std::expected<void, std::string> remove(const CredentialEntry& entry) override {
    std::lock_guard lock(mutex_);
    ++removes_;
    if (fail_remove) return std::unexpected(std::string("fake: cannot remove"));
    // Erasing an absent key does nothing, so removing twice succeeds both times and counts as two
    // removes.
    secrets_.erase(key(entry));
    return {};
  }

  // What the store holds for a service and user, as a test sees it.
  std::optional<std::string> secret(const std::string& service, const std::string& user) const {
    std::lock_guard lock(mutex_);
    const auto it = secrets_.find({service, user});
    if (it == secrets_.end()) return std::nullopt;
    return it->second;
  }
  void set_secret(const std::string& service, const std::string& user, std::string secret) {
    std::lock_guard lock(mutex_);
    secrets_[{service, user}] = std::move(secret);
  }
  std::size_t entry_count() const {
    std::lock_guard lock(mutex_);
    return secrets_.size();
  }
  int reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
  }
  int removes() const {
    std::lock_guard lock(mutex_);
    return removes_;
  }

  // Set before the code under test runs.
  std::atomic<bool> fail_open{false};
  std::atomic<bool> fail_read{false};
  std::atomic<bool> fail_write{false};
  std::atomic<bool> fail_remove{false};

 private:
  // A pair keeps the two parts apart: ("ab", "c") and ("a", "bc") would collide if they were
  // joined into one string.
  static std::pair<std::string, std::string> key(const CredentialEntry& entry) { return {entry.service, entry.user}; }

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> secrets_;
  int opens_ = 0;
  int reads_ = 0;
  int removes_ = 0;
};

}  // namespace qh::test
