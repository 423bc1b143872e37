#include <windows.h>

#include "platform/read_file.hpp"

namespace qh::platform {

namespace {

HANDLE open_for_read(const std::filesystem::path& path) {
  return ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

}  // namespace

std::expected<std::uint64_t, int> file_size(const std::filesystem::path& path) {
  // Opening the file follows links, as the metadata must; a folder fails here with
  // the system's own error.
  HANDLE h = open_for_read(path);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(::GetLastError()));
  LARGE_INTEGER size{};
  const BOOL ok = ::GetFileSizeEx(h, &size);
  const DWORD err = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) return std::unexpected(static_cast<int>(err));
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::uint64_t limit) {
  HANDLE h = open_for_read(path);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(static_cast<int>(::GetLastError()));
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(h, &size)) {
    const DWORD err = ::GetLastError();
    ::CloseHandle(h);
    return std::unexpected(static_cast<int>(err));
  }
  const auto expected = static_cast<std::uint64_t>(size.QuadPart);
  std::string bytes;
  bytes.resize(static_cast<std::size_t>((expected < limit ? expected : limit) + 1));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used > limit) break;
      bytes.resize(bytes.size() * 2 > limit + 1 ? static_cast<std::size_t>(limit + 1) : bytes.size() * 2);
    }
    const std::size_t want = bytes.size() - used;
    DWORD got = 0;
    const DWORD chunk = want > 0x40000000u ? 0x40000000u : static_cast<DWORD>(want);
    if (!::ReadFile(h, bytes.data() + used, chunk, &got, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return std::unexpected(static_cast<int>(err));
    }
    if (got == 0) break;
    used += got;
  }
  ::CloseHandle(h);
  bytes.resize(used);
  return bytes;
}

}  // namespace qh::platform
