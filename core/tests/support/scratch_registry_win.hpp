// The registry of a test on Windows: for the life of the object, this process's HKEY_LOCAL_MACHINE
// and HKEY_CURRENT_USER are fresh empty keys (RegOverridePredefKey), so that the program's own
// registry code runs unchanged and never touches the machine's or the user's real keys.
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

namespace qh::test {

class ScratchRegistry {
 public:
  ScratchRegistry();
  ~ScratchRegistry();
  ScratchRegistry(const ScratchRegistry&) = delete;
  ScratchRegistry& operator=(const ScratchRegistry&) = delete;

  // Creates `key` below `root` (HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER) and sets one value, its data
  // given as bytes. Fails the test when it cannot.
  void set(HKEY root, std::wstring_view key, std::wstring_view name, DWORD type, std::string_view data);
  // A string value (REG_SZ or REG_EXPAND_SZ), its terminating NUL included.
  void set_text(HKEY root, std::wstring_view key, std::wstring_view name, std::wstring_view text, DWORD type = REG_SZ);
  void create_key(HKEY root, std::wstring_view key);

  struct Value {
    DWORD type = 0;
    std::string data;
  };
  // The value as stored; nothing when the key or the value is missing.
  std::optional<Value> get(HKEY root, std::wstring_view key, std::wstring_view name) const;
  bool key_exists(HKEY root, std::wstring_view key) const;

 private:
  std::wstring name_;  // below HKEY_CURRENT_USER\Software of the real user, its own key
  HKEY machine_ = nullptr;
  HKEY user_ = nullptr;
};

// A string as the bytes of a REG_SZ value, with its NUL.
std::string registry_text(std::wstring_view text);

}  // namespace qh::test
