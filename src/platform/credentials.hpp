// The operating system's store of secrets: one secret text per service and user.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qh {

struct CredentialEntry {
  std::string service;
  std::string user;
  bool operator==(const CredentialEntry&) const = default;
};

// Errors are the store's own texts. Implementations are safe to use from several threads.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // Checks that the store can keep an entry of that service and user.
  virtual std::expected<CredentialEntry, std::string> open(std::string_view service, std::string_view user) = 0;
  // Nothing when the entry holds no secret.
  virtual std::expected<std::optional<std::string>, std::string> read(const CredentialEntry& entry) = 0;
  // Replaces any earlier secret of the entry.
  virtual std::expected<void, std::string> write(const CredentialEntry& entry, std::string_view secret) = 0;
  // Deleting an entry that holds nothing succeeds.
  virtual std::expected<void, std::string> remove(const CredentialEntry& entry) = 0;
};

// Windows Credential Manager, or the Secret Service (libsecret) elsewhere.
std::shared_ptr<CredentialStore> system_credential_store();

}  // namespace qh
