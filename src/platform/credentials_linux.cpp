// The Secret Service through libsecret: one item per (service, user) of our own schema.
// The calls are synchronous; libsecret keeps its own connection to the session bus.
#include <libsecret/secret.h>

#include <cstring>

#include "platform/credentials.hpp"

namespace qh {
namespace {

// Built once, on first use, and kept until the program ends, so the pointer stays valid for every
// call.
const SecretSchema* schema() {
  static const SecretSchema value = [] {
    SecretSchema s;
    std::memset(&s, 0, sizeof s);
    // With SECRET_SCHEMA_NONE the name takes part in matching: after a change here, secrets stored
    // under the old name are no longer found.
    s.name = "com.quillhaven.app.Credential";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    // The null name ends the attribute list.
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &value;
}

// Takes ownership of `error` and frees it, so the caller must not touch it afterwards. The message
// is copied first; the fallback serves when there is no error or it has no message.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return text;
}

// Holds no state of its own; the calls share only the constant schema.
class SecretServiceStore final : public CredentialStore {
 public:
  // Checks the names only and does not contact the service, so a success here does not show that
  // the service can be reached. UTF-8 is required because D-Bus strings must be valid UTF-8.
  std::expected<CredentialEntry, std::string> open(std::string_view service, std::string_view user) override {
    // Attribute values travel as C strings over D-Bus: an embedded NUL would cut them short
    // and let two entries collide.
    if (service.find('\0') != std::string_view::npos || user.find('\0') != std::string_view::npos ||
        !g_utf8_validate(service.data(), static_cast<gssize>(service.size()), nullptr) ||
        !g_utf8_validate(user.data(), static_cast<gssize>(user.size()), nullptr)) {
      return std::unexpected(std::string("el nombre de la entrada no es válido"));
    }
    return CredentialEntry{std::string(service), std::string(user)};
  }

  std::expected<std::optional<std::string>, std::string> read(const CredentialEntry& entry) override {
    GError* error = nullptr;
    // The trailing arguments are name and value pairs closed by a null pointer. They must be the
    // same pairs that write stores, or the item is not found.
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", entry.service.c_str(), "user",
                                                entry.user.c_str(), nullptr);
    if (error != nullptr) {
      if (secret != nullptr) secret_password_free(secret);
      return std::unexpected(take_error(error, "no se puede leer el secreto"));
    }
    // No secret and no error means that no item matched, which is a success with an empty
    // optional.
    if (secret == nullptr) return std::optional<std::string>();
    std::optional<std::string> out{std::string(secret)};
    secret_password_free(secret);  // wipes the copy libsecret handed out
    return out;
  }

  std::expected<void, std::string> write(const CredentialEntry& entry, std::string_view secret) override {
    // The secret is handed over as a C string: "ab", NUL, "cd" would be stored as "ab" without any
    // error.
    if (secret.find('\0') != std::string_view::npos) {
      return std::unexpected(std::string("el secreto no es un texto válido"));
    }
    // The label is for people looking through their keyring, such as "service (user)"; lookups go
    // by the attributes, so its wording can change freely.
    const std::string label = entry.service + " (" + entry.user + ")";
    const std::string value(secret);
    GError* error = nullptr;
    const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(),
                                                   nullptr, &error, "service", entry.service.c_str(), "user",
                                                   entry.user.c_str(), nullptr);
    if (!ok || error != nullptr) return std::unexpected(take_error(error, "no se puede guardar el secreto"));
    return {};
  }

  std::expected<void, std::string> remove(const CredentialEntry& entry) override {
    GError* error = nullptr;
    // FALSE without an error only says that no item matched.
    secret_password_clear_sync(schema(), nullptr, &error, "service", entry.service.c_str(), "user",
                               entry.user.c_str(), nullptr);
    if (error != nullptr) return std::unexpected(take_error(error, "no se puede borrar el secreto"));
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() { return std::make_shared<SecretServiceStore>(); }

}  // namespace qh
