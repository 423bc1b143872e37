// The listing of a key's sub-keys on Windows, apart from the registry call that feeds it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace qh::platform {

// Asks for the sub-key at index 0, 1, 2, ... as RegEnumKeyExW answers: the name into `name`, which
// holds `*length` characters, and its length back in `*length`.
using SubkeyAt = std::function<LSTATUS(DWORD index, wchar_t* name, DWORD* length)>;

// The names in index order. A name that cannot be read (too long, not valid UTF-16) is left out
// and the listing goes on; ERROR_NO_MORE_ITEMS, or any error about the key itself, ends it.
std::vector<std::string> list_subkey_names(const SubkeyAt& subkey_at);

}  // namespace qh::platform
