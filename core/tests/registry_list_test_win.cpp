// The sub-key listing's answer to each status the system may give for one index.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/registry_win.hpp"

namespace qh::platform {
namespace {

// Wine never fails one index in the middle of a listing, so these statuses come from a stand-in.
// Index 1 answers `status`; every other index has a name until index 3, where the list ends. A
// persistent error answers at index 1 and at every index after it.
std::vector<std::string> listing_with(LSTATUS status, bool persistent, int& calls) {
  calls = 0;
  return list_subkey_names([&](DWORD index, wchar_t* name, DWORD* length) -> LSTATUS {
    if (++calls > 100) return ERROR_NO_MORE_ITEMS;  // a runaway listing still ends the test
    if (index == 1 || (persistent && index > 1)) return status;
    if (index >= 3) return ERROR_NO_MORE_ITEMS;
    const std::wstring text = L"key" + std::to_wstring(index);
    if (*length <= text.size()) return ERROR_MORE_DATA;
    text.copy(name, text.size());
    name[text.size()] = L'\0';
    *length = static_cast<DWORD>(text.size());
    return ERROR_SUCCESS;
  });
}

TEST(RegistrySubkeyListing, OnlyAnErrorAboutOneNameSkipsIt) {
  const struct {
    LSTATUS status;
    const char* what;
    bool skips;  // the listing goes on past it
  } cases[] = {
      {ERROR_MORE_DATA, "a name too long for the buffer", true},
      {ERROR_NO_MORE_ITEMS, "the end", false},
      {ERROR_KEY_DELETED, "the key deleted meanwhile", false},
      {ERROR_ACCESS_DENIED, "access taken away", false},
      {ERROR_INVALID_HANDLE, "a handle gone bad", false},
      {ERROR_NOT_ENOUGH_MEMORY, "no memory", false},
      {ERROR_BADKEY, "a broken key", false},
  };
  using Names = std::vector<std::string>;
  for (const auto& c : cases) {
    int calls = 0;
    const Names expected = c.skips ? Names{"key0", "key2"} : Names{"key0"};
    EXPECT_EQ(listing_with(c.status, false, calls), expected) << c.what;
    if (c.skips) continue;
    // The same error at every index from 1 on ends the listing at its first answer.
    EXPECT_EQ(listing_with(c.status, true, calls), expected) << c.what;
    EXPECT_EQ(calls, 2) << c.what;
  }
}

}  // namespace
}  // namespace qh::platform
