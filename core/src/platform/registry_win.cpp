// HKEY_LOCAL_MACHINE through the Win32 registry API. The program is 64-bit and asks for no
// explicit view, so a WOW6432Node path reaches the 32-bit view as written.
#include "platform/registry.hpp"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstring>
#include <iterator>
#include <vector>

#include "platform/path_text.hpp"
#include "platform/registry_win.hpp"
#include "platform/wide_win.hpp"

namespace qh::platform {

namespace {

std::u16string units_of(const wchar_t* data, std::size_t count) { return std::u16string(data, data + count); }

class Key {
 public:
  explicit Key(std::string_view path) {
    const std::wstring wpath = wide(path);
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wpath.c_str(), 0, KEY_READ, &key_) != ERROR_SUCCESS) key_ = nullptr;
  }
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

// Every call asks the system, which keeps the registry at hand itself.
struct Registry::Contents {};

Registry::Registry() = default;
Registry::~Registry() = default;

std::vector<std::string> list_subkey_names(const SubkeyAt& subkey_at) {
  std::vector<std::string> names;
  // A key name has at most 255 characters.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(std::size(name));
    const LSTATUS status = subkey_at(index, name, &length);
    if (status == ERROR_MORE_DATA) continue;  // this one name cannot be read; the rest still can
    // The end, or an error about the key itself (deleted, access gone) that every later index
    // would give again.
    if (status != ERROR_SUCCESS) break;
    if (auto text = utf16_to_utf8(units_of(name, length))) names.push_back(std::move(*text));
  }
  return names;
}

std::optional<std::vector<std::string>> Registry::subkey_names(std::string_view key_path) const {
  Key key(key_path);
  if (key.get() == nullptr) return std::nullopt;
  return list_subkey_names([&key](DWORD index, wchar_t* name, DWORD* length) {
    return RegEnumKeyExW(key.get(), index, name, length, nullptr, nullptr, nullptr, nullptr);
  });
}

std::optional<std::string> Registry::string_value(std::string_view key_path, std::string_view name) const {
  Key key(key_path);
  if (key.get() == nullptr) return std::nullopt;
  const std::wstring wname = wide(name);
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::vector<BYTE> data;
  bool read = false;
  // The value may grow between two calls; ask again with the size the last one reported.
  for (int attempt = 0; attempt < 8 && !read; ++attempt) {
    data.resize(size == 0 ? 1 : size);
    DWORD got = static_cast<DWORD>(data.size());
    const LSTATUS status = RegQueryValueExW(key.get(), wname.c_str(), nullptr, &type, data.data(), &got);
    if (status == ERROR_SUCCESS) {
      size = got;
      read = true;
    } else if (status == ERROR_MORE_DATA) {
      size = got;
    } else {
      return std::nullopt;
    }
  }
  if (!read) return std::nullopt;
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) return std::nullopt;

  std::u16string units;
  units.resize(size / sizeof(char16_t));
  if (!units.empty()) std::memcpy(units.data(), data.data(), units.size() * sizeof(char16_t));
  while (!units.empty() && units.back() == u'\0') units.pop_back();
  if (type == REG_MULTI_SZ) {
    for (char16_t& u : units) {
      if (u == u'\0') u = u'\n';
    }
  }
  return utf16_to_utf8_lossy(units);
}

std::optional<std::filesystem::path> Registry::text_path(std::string_view text) const { return path_from_utf8(text); }

}  // namespace qh::platform
