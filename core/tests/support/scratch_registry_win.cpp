/*
 * Builds two throwaway keys under the user's real Software key, points the process's predefined
 * roots at them, and takes both away again at the end. Order matters on both sides: the keys are
 * made before the redirect and deleted after it ends, because the name_ path means the real hive
 * only while no override is active. In between, the helpers use the ordinary registry calls, so
 * they and the code under test see the same redirected keys.
 */
#include "support/scratch_registry_win.hpp"

#include <gtest/gtest.h>

#include <random>

namespace qh::test {

ScratchRegistry::ScratchRegistry() : name_(L"Software\\Quillhaven test " + std::to_wstring(std::random_device()())) {
  const auto make = [&](const wchar_t* part) {
    HKEY key = nullptr;
    const std::wstring path = name_ + L"\\" + part;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    return key;
  };
  machine_ = make(L"machine");
  user_ = make(L"user");
  EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, machine_), ERROR_SUCCESS);
  EXPECT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, user_), ERROR_SUCCESS);
}

ScratchRegistry::~ScratchRegistry() {
  // A null key gives the predefined root back. Until that is done, the delete below would look for
  // name_ inside the scratch key.
  RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
  RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
  RegCloseKey(machine_);
  RegCloseKey(user_);
  // A key of its own right below Software: test programs running at once never share a parent that
  // one of them could delete while another makes its key inside.
  RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
}

void ScratchRegistry::create_key(HKEY root, std::wstring_view key) {
  HKEY created = nullptr;
  // ASSERT_EQ returns from the function on failure, so the close below only runs with a key that
  // was opened.
  ASSERT_EQ(RegCreateKeyExW(root, std::wstring(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(created);
}

void ScratchRegistry::set(HKEY root, std::wstring_view key, std::wstring_view name, DWORD type, std::string_view data) {
  HKEY created = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, std::wstring(key).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(created, std::wstring(name).c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                           static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
  RegCloseKey(created);
}

void ScratchRegistry::set_text(HKEY root, std::wstring_view key, std::wstring_view name, std::wstring_view text,
                               DWORD type) {
  set(root, key, name, type, registry_text(text));
}

std::optional<ScratchRegistry::Value> ScratchRegistry::get(HKEY root, std::wstring_view key,
                                                           std::wstring_view name) const {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, std::wstring(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return std::nullopt;
  Value value;
  DWORD size = 0;
  const std::wstring wname(name);
  std::optional<Value> out;
  // Without a buffer the first query yields only the size. The second may write fewer bytes, hence
  // the second resize; if it fails, the result is nothing.
  if (RegQueryValueExW(opened, wname.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
    value.data.resize(size);
    if (RegQueryValueExW(opened, wname.c_str(), nullptr, &value.type, reinterpret_cast<BYTE*>(value.data.data()),
                         &size) == ERROR_SUCCESS) {
      value.data.resize(size);
      out = std::move(value);
    }
  }
  RegCloseKey(opened);
  return out;
}

bool ScratchRegistry::key_exists(HKEY root, std::wstring_view key) const {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, std::wstring(key).c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

std::string registry_text(std::wstring_view text) {
  // Two bytes per wchar_t on Windows: L"ab" becomes 4 bytes plus 2 for the NUL, 6 in all.
  std::string bytes(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  bytes.append(sizeof(wchar_t), '\0');
  return bytes;
}

}  // namespace qh::test
