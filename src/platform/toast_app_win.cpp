/*
 * Brings the logo file and the registry values behind the program's toasts up to date, comparing
 * before writing so that a repeated start rewrites nothing. The logo goes first, and a failure
 * there returns before the registry is touched. The values then go through set_text, and the first
 * failing status skips those after it. Errors come back as Spanish text with the system's message
 * appended.
 */
#include "platform/toast_app_win.hpp"

#include "platform/atomic_write.hpp"
#include "platform/read_file.hpp"
#include "platform/wide_win.hpp"
#include "text.hpp"

namespace qh::platform {

namespace {

std::string registry_failure(LSTATUS status) {
  return "no se ha podido registrar el programa para las notificaciones: " +
         os_error_text({static_cast<int>(status), std::system_category()});
}

// Whether the value `name` of `key` is already `text` of `type`.
bool holds(HKEY key, const wchar_t* name, DWORD type, const std::wstring& text) {
  // Registry sizes are in bytes and count the terminator: with Windows' two-byte wchar_t, a
  // four-character text gives (4 + 1) * 2 = 10.
  const DWORD expected_size = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
  DWORD found_type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, name, nullptr, &found_type, nullptr, &size) != ERROR_SUCCESS) return false;
  if (found_type != type || size != expected_size) return false;
  std::wstring data(text.size() + 1, L'\0');
  // The value may have changed since the first query; one that has outgrown the buffer makes this
  // call fail.
  if (RegQueryValueExW(key, name, nullptr, &found_type, reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS) {
    return false;
  }
  return found_type == type && size == expected_size && data == text + L'\0';
}

LSTATUS set_text(HKEY key, const wchar_t* name, DWORD type, const std::wstring& text) {
  if (holds(key, name, type, text)) return ERROR_SUCCESS;
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

std::expected<void, std::string> write_logo(const std::filesystem::path& path) {
  const std::string_view logo = toast_logo_png();
  // A file that cannot be read is no error here: it falls through to the write.
  if (auto current = read_whole_file(path, logo.size()); current && *current == logo) return {};
  if (auto written = write_file_atomically(path, logo); !written) {
    return std::unexpected("no se ha podido escribir el logo de las notificaciones: " + os_error_text(written.error()));
  }
  return {};
}

}  // namespace

std::wstring toast_app_key(std::string_view identifier) {
  return L"Software\\Classes\\AppUserModelId\\" + wide(identifier);
}

std::expected<void, std::string> register_toast_app(std::string_view identifier, std::string_view display_name,
                                                    const std::filesystem::path& data_folder) {
  const std::filesystem::path logo = data_folder / kToastLogoName;
  if (auto written = write_logo(logo); !written) return written;

  HKEY key = nullptr;
  // Opens the key if it exists, else creates it; holds needs the query right, RegSetValueExW the
  // set right.
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, toast_app_key(identifier).c_str(), 0, nullptr, 0,
                                   KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(registry_failure(status));
  // The value types Windows documents for them.
  status = set_text(key, L"DisplayName", REG_EXPAND_SZ, wide(display_name));
  if (status == ERROR_SUCCESS) status = set_text(key, L"IconUri", REG_EXPAND_SZ, logo.wstring());
  if (status == ERROR_SUCCESS) {
    status = set_text(key, L"CustomActivator", REG_SZ, std::wstring(kToastActivatorClsidText));
  }
  // Reached whichever value failed, so the handle is closed either way; values already written
  // stay.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::unexpected(registry_failure(status));
  return {};
}

}  // namespace qh::platform
