// Windows Credential Manager: one generic credential per (service, user), the secret kept as
// UTF-16 in the credential's blob.
#include <windows.h>
// wincred.h needs windows.h first.
#include <wincred.h>

#include <cstring>

#include "platform/credentials.hpp"
#include "platform/wide_win.hpp"
#include "text.hpp"

namespace qh {
namespace {

using platform::wide;

// Windows keeps a secret of up to 5 * 512 bytes; mingw's header still has the old 512.
constexpr std::size_t kMaxSecretBytes = 5 * 512;

// The target names the entry; the user goes in too, so that every base URL has its own.
std::wstring target_of(const CredentialEntry& entry) { return wide(entry.user + "." + entry.service); }

// Call this straight after the failing call, because a later Windows call may replace the thread's
// last error.
std::string last_error_text() { return os_error_text({static_cast<int>(::GetLastError()), std::system_category()}); }

// The blob holds bare UTF-16 units without a terminator, so its byte size alone tells where the
// secret ends. read and write both wipe their UTF-16 buffer before leaving.
class CredentialManagerStore final : public CredentialStore {
 public:
  // Checks names without touching the credential store. The service must not be empty, while an
  // empty user passes.
  std::expected<CredentialEntry, std::string> open(std::string_view service, std::string_view user) override {
    CredentialEntry entry{std::string(service), std::string(user)};
    // Targets and users reach Windows as null-terminated strings, so an embedded NUL would cut
    // them short.
    if (service.empty() || service.find('\0') != std::string_view::npos || user.find('\0') != std::string_view::npos) {
      return std::unexpected(std::string("el nombre de la entrada no es válido"));
    }
    // Limits count UTF-16 units after conversion, not UTF-8 bytes. The target includes the user
    // and the dot: a user of 10 units and a service of 20 make 31.
    if (target_of(entry).size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH) {
      return std::unexpected(std::string("el nombre de la entrada es demasiado largo"));
    }
    if (wide(entry.user).size() > CRED_MAX_USERNAME_LENGTH) {
      return std::unexpected(std::string("el usuario de la entrada es demasiado largo"));
    }
    return entry;
  }

  std::expected<std::optional<std::string>, std::string> read(const CredentialEntry& entry) override {
    const std::wstring target = target_of(entry);
    PCREDENTIALW found = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &found)) {
      if (::GetLastError() == ERROR_NOT_FOUND) return std::optional<std::string>();
      return std::unexpected(last_error_text());
    }
    const DWORD size = found->CredentialBlobSize;
    // The result starts as the error and is replaced only once the text converts, so every path
    // from here on passes the single CredFree.
    std::expected<std::optional<std::string>, std::string> result =
        std::unexpected(std::string("el secreto guardado no es un texto válido"));
    // An odd size cannot be whole UTF-16 units: 7 bytes are refused, 8 give 4 units. A size of 0
    // yields an empty secret, which differs from no secret at all.
    if (size % 2 == 0) {
      std::u16string units(size / 2, u'\0');
      if (size != 0) std::memcpy(units.data(), found->CredentialBlob, size);
      auto text = platform::utf16_to_utf8(units);
      // SecureZeroMemory is used because the compiler may drop a plain memset on a buffer that is
      // not read again.
      SecureZeroMemory(units.data(), units.size() * sizeof(char16_t));
      if (text) result = std::optional<std::string>(std::move(*text));
    }
    ::CredFree(found);
    return result;
  }

  std::expected<void, std::string> write(const CredentialEntry& entry, std::string_view secret) override {
    std::u16string units = platform::utf8_to_utf16(secret);
    const std::size_t bytes = units.size() * sizeof(char16_t);
    // The limit of 2560 bytes is 1280 UTF-16 units, so 1281 units (2562 bytes) are refused. A
    // character outside the basic plane uses two units.
    if (bytes > kMaxSecretBytes) {
      SecureZeroMemory(units.data(), bytes);
      return std::unexpected(std::string("el secreto es demasiado largo"));
    }
    // The credential structure takes mutable pointers and does not own them, so these strings must
    // be non-const and outlive CredWriteW.
    std::wstring target = target_of(entry);
    std::wstring user = wide(entry.user);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(bytes);
    credential.CredentialBlob = reinterpret_cast<LPBYTE>(units.data());
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    const bool ok = ::CredWriteW(&credential, 0) != FALSE;
    // The error text is taken before the wipe, so nothing in between can change the last error.
    const std::string error = ok ? std::string() : last_error_text();
    SecureZeroMemory(units.data(), bytes);
    if (!ok) return std::unexpected(error);
    return {};
  }

  std::expected<void, std::string> remove(const CredentialEntry& entry) override {
    const std::wstring target = target_of(entry);
    if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0) && ::GetLastError() != ERROR_NOT_FOUND) {
      return std::unexpected(last_error_text());
    }
    return {};
  }
};

}  // namespace

std::shared_ptr<CredentialStore> system_credential_store() { return std::make_shared<CredentialManagerStore>(); }

}  // namespace qh
