// Windows paths are UTF-16 and may hold unpaired surrogates.
#include "platform/path_text.hpp"
#include "platform/utf16.hpp"
#include "platform/wide_win.hpp"

namespace qh::platform {

namespace {

// A wchar_t is 16 bits on Windows, so units are copied one for one and an unpaired surrogate
// reaches the converter unchanged.
std::u16string units_of(const std::filesystem::path& p) {
  const std::wstring& w = p.native();
  return std::u16string(w.begin(), w.end());
}

}  // namespace

// One unpaired surrogate makes the whole answer nothing; path_utf8_lossy suits callers that need
// some text.
std::optional<std::string> path_utf8(const std::filesystem::path& p) { return utf16_to_utf8(units_of(p)); }

std::string path_utf8_lossy(const std::filesystem::path& p) { return utf16_to_utf8_lossy(units_of(p)); }

std::filesystem::path path_from_utf8(std::string_view utf8) { return std::filesystem::path(wide(utf8)); }

}  // namespace qh::platform
