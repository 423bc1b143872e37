/*
 * Implements the test helpers of os.hpp with Win32 calls, converting between UTF-8 and UTF-16
 * where text crosses into the system. What the platform or toolchain cannot provide is reported by
 * the no_... functions, and the matching operations here fail or do nothing.
 */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "platform/wide_win.hpp"
#include "support/os.hpp"

namespace qh::test {

using platform::wide;

std::filesystem::path make_temp_folder(std::string_view tag) {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("no temporary folder");
  // A folder below the user's profile admits only the user, the system and administrators.
  for (int attempt = 0; attempt < 16; ++attempt) {
    unsigned char random[6];
    if (BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) break;
    wchar_t suffix[13];
    // Each byte gives two digits and a terminator that the next round overwrites: byte 0 fills
    // places 0 to 2, byte 1 places 2 to 4, and the last terminator lands in place 12.
    for (int i = 0; i < 6; ++i) swprintf(suffix + 2 * i, 3, L"%02x", random[i]);
    const std::wstring folder = std::wstring(base, n) + wide(tag) + L"-" + suffix;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return std::filesystem::canonical(folder);
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("could not make a temporary folder");
}

std::optional<std::string> get_env(const char* name) {
  const std::wstring wname = wide(name);
  // A zero size alone does not prove that the variable is missing, so the last error decides, and
  // a stale one must be cleared first.
  SetLastError(ERROR_SUCCESS);
  DWORD size = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  for (;;) {
    std::wstring value(size, L'\0');
    const DWORD got = GetEnvironmentVariableW(wname.c_str(), value.data(), size);
    // On success the count leaves out the terminator, otherwise it is the size needed. For "abc"
    // the first query gives 4 and this call 3, so the loop ends; if the value grew in between, the
    // larger size is used for another round.
    if (got < size) return platform::narrow_lossy(std::wstring_view(value.data(), got));
    size = got;
  }
}

void set_env(const char* name, const std::optional<std::string>& value) {
  const std::wstring wname = wide(name);
  // The C runtime keeps a copy of its own for getenv; _wputenv_s changes both it and the process's.
  // An empty value would remove the variable there, so that one goes to the process alone.
  if (value && value->empty()) {
    // The order matters: this call removes the variable from both places, and the next puts it
    // back, empty, for the process. get_env() then returns an empty string rather than nothing.
    _wputenv_s(wname.c_str(), L"");
    SetEnvironmentVariableW(wname.c_str(), L"");
  } else {
    _wputenv_s(wname.c_str(), value ? wide(*value).c_str() : L"");
  }
}

std::filesystem::path not_unicode_name(std::string_view before, std::string_view after) {
  // A high surrogate needs a low one right after it, which the ASCII in `after` cannot supply.
  return wide(before) + L"\xD800" + wide(after);
}

std::optional<std::string> no_symlinks() { return "libstdc++ for mingw cannot create symbolic links"; }
std::optional<std::string> no_byte_names() {
  return "file names on Windows are UTF-16: there are no names of bytes that are not UTF-8";
}
std::optional<std::string> no_credential_store() { return std::nullopt; }

std::optional<std::string> no_odd_file(OddFile kind) {
  switch (kind) {
    case OddFile::Fifo:
      return "Windows has no FIFOs in its file system: its named pipes live only under \\\\.\\pipe\\";
    case OddFile::ZeroDeviceLink:
      return "Windows has no device of endless zero bytes, and libstdc++ for mingw cannot create symbolic links";
    case OddFile::Socket:
      return "sockets bound to a path are made here through POSIX calls only; Windows' own (afunix.h) are left out";
  }
  return "unknown kind";
}

bool make_odd_file(OddFile, const std::filesystem::path&) { return false; }

// Nothing to release, as make_odd_file() makes no FIFO here.
void release_fifo(const std::filesystem::path&) {}

std::filesystem::path own_program() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) throw std::runtime_error("GetModuleFileNameW failed");
    // A path that does not fit is truncated and n equals the buffer size, so only a smaller n
    // proves it complete; otherwise the buffer doubles, from 260 to 520 and so on.
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    buffer.resize(buffer.size() * 2);
  }
}

bool under_wine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  // Wine's ntdll exports this function and the one in Windows does not.
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace qh::test
