// The per-user Run key and its StartupApproved\Run companion, below HKEY_CURRENT_USER.
#include "platform/autostart_store.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>
#include <vector>

#include "platform/wide_win.hpp"

namespace qh::platform {

namespace {

// Registry functions return their error code directly, so GetLastError is not asked.
std::error_code win_error(LSTATUS status) { return {static_cast<int>(status), std::system_category()}; }

// Owns one registry handle and closes it when it is replaced or destroyed. Copying is barred,
// since two owners would close the same handle twice.
class Key {
 public:
  Key() = default;
  ~Key() { reset(); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Takes over `key`, which must not be the handle already held: that one is closed first.
  void reset(HKEY key = nullptr) {
    if (key_ != nullptr) RegCloseKey(key_);
    key_ = key;
  }
  HKEY get() const { return key_; }
  bool open() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

// The raw data and type of a value; nothing when it is missing or cannot be read.
std::optional<std::pair<DWORD, std::vector<BYTE>>> query(HKEY key, const std::wstring& name) {
  DWORD type = 0;
  DWORD size = 0;
  // Without a buffer the call only reports the type and the size.
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  std::vector<BYTE> data;
  // The value may grow between two calls; ask again with the size the last one reported.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // An empty value still gets one byte: an empty vector may give a null pointer, with which the
    // call reports a size and copies nothing.
    data.resize(size == 0 ? 1 : size);
    DWORD got = static_cast<DWORD>(data.size());
    const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, data.data(), &got);
    if (status == ERROR_SUCCESS) {
      // The value may have shrunk since its size was asked; the bytes past `got` are not part of
      // it.
      data.resize(got);
      return std::pair{type, std::move(data)};
    }
    if (status != ERROR_MORE_DATA) return std::nullopt;
    size = got;
  }
  return std::nullopt;
}

// Holds two keys, one for the start commands and one for the approvals, each opened by its own
// call. While a key is not open, reading from it gives nothing or false, and deleting from it
// succeeds without doing anything. set_command needs a successful open_entries first;
// set_approval_enabled opens its key itself.
class RegistryStore final : public AutostartStore {
 public:
  std::string command_text(std::string_view program_path, std::string_view argument) const override {
    // The quotes keep a path with spaces in one piece: C:\My Apps\a.exe with the argument -x
    // becomes "C:\My Apps\a.exe" -x.
    return "\"" + std::string(program_path) + "\" " + std::string(argument);
  }

  std::expected<void, std::error_code> open_entries(std::string_view run_key) override {
    HKEY key = nullptr;
    // Opens the key, or creates it when it is missing, so a missing key is no error here.
    const LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wide(run_key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                           nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(win_error(status));
    run_.reset(key);
    return {};
  }

  bool open_approvals(std::string_view approved_key) override {
    HKEY key = nullptr;
    // Only opens, never creates: a missing key gives false and leaves approved_ as it was.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(approved_key).c_str(), 0, KEY_READ | KEY_WRITE, &key) != ERROR_SUCCESS) {
      return false;
    }
    approved_.reset(key);
    return true;
  }

  bool approvals_exist(std::string_view approved_key) override {
    HKEY key = nullptr;
    // Only a probe: read access is enough, and the handle is closed again without touching
    // approved_.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide(approved_key).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return false;
    }
    RegCloseKey(key);
    return true;
  }

  std::optional<std::string> read_command(std::string_view name) override {
    if (!run_.open()) return std::nullopt;
    auto value = query(run_.get(), wide(name));
    if (!value) return std::nullopt;
    const auto& [type, data] = *value;
    // Values of other types, such as numbers or binary data, do not hold a command text.
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;
    std::u16string units(data.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
      // Two bytes make one unit, low byte first: 41 00 becomes 0x0041, the letter A. An odd last
      // byte is dropped by the division above.
      units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    // Registry texts may be stored with or without a closing NUL, so the trailing ones were cut
    // off before converting.
    return utf16_to_utf8(units);
  }

  bool approval_disabled(std::string_view name) override {
    // Without the key or the value nothing has switched the entry off, so it counts as not
    // disabled.
    if (!approved_.open()) return false;
    auto value = query(approved_.get(), wide(name));
    if (!value) return false;
    const auto& data = value->second;
    return approval_bytes_disabled(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  }

  std::expected<void, std::error_code> delete_entry(std::string_view name) override { return delete_from(run_, name); }

  std::expected<void, std::error_code> delete_approval(std::string_view name) override {
    return delete_from(approved_, name);
  }

  std::expected<void, std::error_code> set_command(std::string_view name, std::string_view command) override {
    const std::wstring text = wide(command);
    // The size is in bytes, not characters: a command of 10 units takes 22.
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));  // with its NUL
    const LSTATUS status =
        RegSetValueExW(run_.get(), wide(name).c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
    if (status != ERROR_SUCCESS) return std::unexpected(win_error(status));
    return {};
  }

  std::expected<void, std::error_code> set_approval_enabled(std::string_view approved_key,
                                                            std::string_view name) override {
    HKEY key = nullptr;
    // Creates the key if needed and uses a handle of its own; approved_ stays as it was, so
    // approval_disabled still depends on open_approvals.
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, wide(approved_key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) return std::unexpected(win_error(status));
    Key approved;
    // Owned from here on, so both returns below close the handle.
    approved.reset(key);
    const std::string bytes = enabled_approval_bytes();
    status = RegSetValueExW(approved.get(), wide(name).c_str(), 0, REG_BINARY,
                            reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()));
    if (status != ERROR_SUCCESS) return std::unexpected(win_error(status));
    return {};
  }

 private:
  static std::expected<void, std::error_code> delete_from(const Key& key, std::string_view name) {
    // A key that was not opened has nothing to delete.
    if (!key.open()) return {};
    const LSTATUS status = RegDeleteValueW(key.get(), wide(name).c_str());
    // A value that is already gone is the wanted result, so deleting twice succeeds.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return std::unexpected(win_error(status));
    return {};
  }

  Key run_;
  Key approved_;
};

}  // namespace

// The store starts with both keys closed; the caller opens them before reading or changing
// entries.
std::unique_ptr<AutostartStore> system_autostart_store() { return std::make_unique<RegistryStore>(); }

}  // namespace qh::platform
